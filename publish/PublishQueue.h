#pragma once

#include <chrono>
#include <functional>

#include "store/MeterReading.h"

namespace trv4 {

// A saved reading not yet fully published: the run as kept, with only the records this run
// added to the store (what other runs kept first was published with those).
struct PendingRun {
    long long runId = 0;
    int messagesDone = 0;  // of the run's messages (ReadingMessages), published already
    MeterReading reading;
};

// The publishing queue kept in a store: every saved run is pending until all its messages are
// published, so what a broker that was down missed goes out on the next run, and nothing twice.
// Used by one thread at a time; several programs may work on one store at once (each run is
// offered to one of them at a time).
class PublishQueue {
public:
    virtual ~PublishQueue() = default;

    // A claim on a run not renewed for this long is taken as its program's death: another may
    // take the run over.
    static constexpr std::chrono::seconds kClaimLifetime{600};

    // Offers the pending runs, oldest first, to publish, which returns how many of the run's
    // messages are published now (counting those before) and whether it got through all of
    // them. Stops after the first run not got through. Throws StoreError.
    //
    // A run is claimed for publish; publish calls keepClaim between messages, which renews the
    // claim and is false when another program has taken the run over (the claim expired):
    // publish then stops sending. The progress is written back only while the claim is still
    // this queue's; a lost claim ends the round quietly (the other program goes on).
    struct Progress {
        int messagesDone = 0;
        bool finished = false;
    };
    using KeepClaim = std::function<bool()>;
    using Publish = std::function<Progress(const PendingRun&, const KeepClaim& keepClaim)>;
    virtual void PublishPending(const Publish& publish) = 0;
};

}  // namespace trv4
