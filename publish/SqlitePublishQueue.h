#pragma once

#include <chrono>
#include <string>

#include "publish/PublishQueue.h"
#include "store/SqliteDatabase.h"

namespace trv4 {

// The publishing queue of an SQLite store: table publish_pending, filled by a trigger on runs
// in the saving transaction itself. The trigger is made the first time a queue is opened on the
// file: runs saved before publishing was set up are not published. A run is claimed in a short
// transaction and published outside it, so the programs saving into the file never wait for the
// broker; a claim not renewed for claimLifetime (its program died) is taken over. Has its own
// connection to the file.
class SqlitePublishQueue : public PublishQueue {
public:
    explicit SqlitePublishQueue(const std::string& path,
                                std::chrono::seconds claimLifetime = kClaimLifetime);

    void PublishPending(const Publish& publish) override;

private:
    PendingRun LoadRun(long long runId, int messagesDone);
    // Renews the claim on the run (at most every quarter lifetime); false when it is lost.
    bool KeepClaim(long long runId, std::chrono::steady_clock::time_point& renewed);

    SqliteDatabase db_;
    std::chrono::seconds claimLifetime_;
    std::string claim_;  // this queue's mark on the runs it publishes
};

}  // namespace trv4
