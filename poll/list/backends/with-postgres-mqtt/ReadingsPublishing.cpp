/*
 * Sends the queued readings to the broker in rounds that share one publisher and one queue.
 * AfterMeter and AfterRun differ in how they take the round lock; Round then sends and merges its
 * problems into the list that TellProblems prints.
 */
#include "poll/list/backends/with-postgres-mqtt/ReadingsPublishing.h"

#include <algorithm>

#include "pgstore/OpenStore.h"
#include "platform/StopSignals.h"

namespace trv4::poll {

std::unique_ptr<ReadingsPublishing> ReadingsPublishing::For(const MeterList& list) {
    if (list.mqtt.empty()) return nullptr;
    return std::make_unique<ReadingsPublishing>(
        ParseMqttSettings(list.mqtt, list.mqttCaFile, list.mqttTopicPrefix, ProcessEnvironment),
        list.store);
}

ReadingsPublishing::ReadingsPublishing(MqttSettings settings, const std::string& store)
    : publisher_(std::move(settings)), queue_(OpenPublishQueue(store)) {}

void ReadingsPublishing::AfterMeter() {
    std::unique_lock lock(roundMutex_, std::try_to_lock);
    if (lock.owns_lock()) Round();
}

void ReadingsPublishing::AfterRun() {
    // Waits instead of trying: a round already running may have looked at the queue before the
    // last reading was stored.
    std::lock_guard lock(roundMutex_);
    Round();
}

void ReadingsPublishing::Round() {
    // A stopped run leaves the rest for the next one (systemd waits only so long).
    if (StopSignalled()) return;
    PublishOutcome outcome;
    try {
        outcome = publisher_.PublishPending(*queue_, StopSignalled);
    } catch (const std::exception& error) {
        // An exception becomes a problem like the others, so it does not reach the polling thread.
        outcome.problems.push_back(std::string("publishing: ") + error.what());
    }
    // Taken only after the sending, so TellProblems does not wait for the broker.
    std::lock_guard lock(problemsMutex_);
    for (std::string& problem : outcome.problems) {
        // A broker that fails the same way after 200 meters gives one line, not 200.
        if (std::find(problems_.begin(), problems_.end(), problem) == problems_.end())
            problems_.push_back(std::move(problem));
    }
}

void ReadingsPublishing::TellProblems(std::ostream& errors) const {
    std::lock_guard lock(problemsMutex_);
    for (const std::string& problem : problems_) errors << "trv4-poll: " << problem << "\n";
    errors << std::flush;
}

}  // namespace trv4::poll
