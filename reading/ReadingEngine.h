#pragma once

#include <atomic>
#include <memory>

#include "reading/ReadingObserver.h"
#include "reading/ReadingRequest.h"
#include "reading/ReadingRun.h"
#include "records/StatusTables.h"

namespace trv4 {

// Reads a meter as the window's Start does, for callers without a window: current data and
// archives over one connection, each a session of its own (the same steps, code rules, texts,
// result files and exchange log), telling an observer as it goes and returning the typed
// result. Each engine owns its exchange, so engines on other ports may read at once on other
// threads. Read and Tables on one thread; StopFlag from any (a signal handler included).
class ReadingEngine {
public:
    // The observer, when given, must outlive the engine.
    explicit ReadingEngine(ReadingObserver* observer = nullptr);
    ~ReadingEngine();
    ReadingEngine(const ReadingEngine&) = delete;
    ReadingEngine& operator=(const ReadingEngine&) = delete;

    // Runs the readings of the request in turn, waiting 500 ms between two so the meter ends
    // its session first, and releases the port (ends the call) before it returns. Failures end
    // up in the result, never escape; only a result folder that cannot be made throws.
    ReadingRun Read(const ReadingRequest& request);

    // Set: the reading in progress stops as at the window's Stop. Cleared as each reading
    // begins unless the request's stop still says stop. Lock-free.
    std::atomic<bool>& StopFlag();

    // The meter's status texts as the readings used them (the hourly archive's situations).
    const StatusTables& Tables() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace trv4
