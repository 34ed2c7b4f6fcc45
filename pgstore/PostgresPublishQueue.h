#pragma once

#include <chrono>
#include <memory>
#include <pqxx/connection>
#include <string>

#include "pgstore/PostgresAddress.h"
#include "publish/PublishQueue.h"

namespace trv4 {

// The publishing queue of a PostgreSQL store: table publish_pending, filled by a trigger on
// runs in the saving transaction itself, so a saved run is never missed. The trigger is made the
// first time a queue is opened on the store: runs saved before publishing was set up are not
// published. A run is claimed in a short transaction (SKIP LOCKED, so two boxes never take the
// same run) and published outside any transaction, so no row stays locked and no transaction
// stays open while the broker is slow; a claim not renewed for claimLifetime (its box died) is
// taken over. Has a connection of its own.
class PostgresPublishQueue : public PublishQueue {
public:
    explicit PostgresPublishQueue(const std::string& store,
                                  std::chrono::seconds claimLifetime = kClaimLifetime);
    ~PostgresPublishQueue() override;

    void PublishPending(const Publish& publish) override;

private:
    PendingRun LoadRun(long long runId, int messagesDone, void* transaction);
    // Renews the claim on the run (at most every quarter lifetime); false when it is lost.
    bool KeepClaim(long long runId, std::chrono::steady_clock::time_point& renewed);

    PostgresAddress address_;
    std::unique_ptr<pqxx::connection> connection_;
    std::chrono::seconds claimLifetime_;
    std::string claim_;  // this queue's mark on the runs it publishes
};

}  // namespace trv4
