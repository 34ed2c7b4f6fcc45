#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "poll/list/MeterList.h"
#include "poll/list/PollBackends.h"
#include "publish/PublishQueue.h"
#include "publish/ReadingPublisher.h"

namespace trv4::poll {

// Publishing a run's readings when the meter list names a broker: after a meter's reading has
// been stored, what the store's queue holds goes to the broker. One queue connection for the
// whole run, used by one polling thread at a time: a thread that finds another publishing goes
// back to its port (that round, or the last one, takes its reading along). Problems are kept,
// each text once, and told after the run; they never fail a reading.
class ReadingsPublishing : public RunPublishing {
public:
    // Nothing when the list names no broker. Throws MqttSettingsError (the login in the
    // environment) and StoreError (the queue cannot be set up).
    static std::unique_ptr<ReadingsPublishing> For(const MeterList& list);

    ReadingsPublishing(MqttSettings settings, const std::string& store);

    // After each meter, from any polling thread: a round unless one is running.
    void AfterMeter() override;
    // After the last meter: a round that waits its turn, so nothing stored stays behind.
    void AfterRun() override;

    // One line per problem, "trv4-poll: ..." each.
    void TellProblems(std::ostream& errors) const override;

private:
    void Round();

    ReadingPublisher publisher_;
    std::unique_ptr<PublishQueue> queue_;
    std::mutex roundMutex_;             // one round at a time: the queue's one connection
    mutable std::mutex problemsMutex_;  // AfterMeter of one thread, TellProblems of another
    std::vector<std::string> problems_;
};

}  // namespace trv4::poll
