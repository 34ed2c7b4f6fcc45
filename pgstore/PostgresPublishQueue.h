#pragma once

#include <memory>
#include <pqxx/connection>
#include <string>

#include "pgstore/PostgresAddress.h"
#include "publish/PublishQueue.h"

namespace trv4 {

// The publishing queue of a PostgreSQL store: table publish_pending, filled by a trigger on
// runs in the saving transaction itself, so a saved run is never missed. The trigger is made the
// first time a queue is opened on the store: runs saved before publishing was set up are not
// published. Each pending run is locked (SKIP LOCKED) while one box publishes it, so two boxes
// never publish the same run. Has a connection of its own.
class PostgresPublishQueue : public PublishQueue {
public:
    explicit PostgresPublishQueue(const std::string& store);
    ~PostgresPublishQueue() override;

    void PublishPending(const std::function<Progress(const PendingRun&)>& publish) override;

private:
    PendingRun LoadRun(long long runId, int messagesDone, void* transaction);

    PostgresAddress address_;
    std::unique_ptr<pqxx::connection> connection_;
};

}  // namespace trv4
