/*
 * Sends the queue's pending runs to the MQTT broker message by message and tells the queue how far
 * each run got. The queue loops over the runs and holds the claims; the callback turns a run into
 * messages, sends them from the saved position on and returns the progress to save. The mutex is
 * held for the whole round, so the client and the retry time are used by one thread at a time.
 */
#include "publish/ReadingPublisher.h"

#include "publish/ReadingMessages.h"

namespace trv4 {

ReadingPublisher::ReadingPublisher(MqttSettings settings, std::chrono::milliseconds timeout,
                                   std::chrono::milliseconds retryPause)
    : client_(std::move(settings), timeout), retryPause_(retryPause) {}

PublishOutcome ReadingPublisher::PublishPending(PublishQueue& queue,
                                                const std::function<bool()>& stopRequested) {
    std::lock_guard lock(mutex_);
    PublishOutcome outcome;
    // Within the pause the round does nothing and reports no problem; the failure was reported
    // when it happened.
    if (std::chrono::steady_clock::now() < retryAfter_) return outcome;
    bool stopped = false;
    queue.PublishPending([&](const PendingRun& run, const PublishQueue::KeepClaim& keepClaim) {
        // Starts at the saved position: with 5 messages and 2 done, indexes 2 to 4 are sent, and a
        // connection lost at index 3 returns 3.
        PublishQueue::Progress progress{run.messagesDone, false};
        const auto messages = ReadingMessages(run, client_.Settings().topicPrefix);
        try {
            while (progress.messagesDone < static_cast<int>(messages.size())) {
                if (stopRequested && stopRequested()) {
                    stopped = true;
                    return progress;
                }
                // Taken over by another program (this one was thought dead): it sends the rest.
                if (!keepClaim()) return progress;
                const OutgoingMessage& message = messages[progress.messagesDone];
                try {
                    client_.Publish(message.topic, message.payload, message.retained);
                    ++outcome.published;
                } catch (const MessageRefused& refused) {
                    outcome.problems.push_back(std::string(refused.what()) +
                                               "; the message is left out");
                }
                // A refused message is counted too, or each later round would stick at it.
                ++progress.messagesDone;
            }
            progress.finished = true;
        } catch (const PublishError& error) {
            outcome.problems.push_back(std::string(error.what()) +
                                       "; the readings are stored and will be published later");
            retryAfter_ = std::chrono::steady_clock::now() + retryPause_;
        }
        return progress;
    });
    if (stopped)
        outcome.problems.push_back(
            "publishing stopped by a stop signal; the readings are stored and will be published "
            "later");
    // A round per meter, and a meter's reading may take longer than the broker's keep-alive:
    // each round has a connection of its own.
    client_.Disconnect();
    return outcome;
}

}  // namespace trv4
