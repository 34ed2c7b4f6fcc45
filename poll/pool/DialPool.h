#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "poll/batch/MeterPoll.h"
#include "poll/list/MeterList.h"
#include "poll/pool/DialQueue.h"
#include "store/ReadingStore.h"

namespace trv4::poll {

// The dial-up meters of a run and the modems that call them: the list's [[modem]] pool, and
// a modem of its own for each port that meters are pinned to and that is no modem of the pool.
// Each modem is worked by one thread at a time (Run), one call at a time, the next call placed
// as soon as the last one is hung up. How a call went decides what follows:
// - reached (the meter's reading ended, however): the meter is done, its reading kept;
// - BUSY, NO ANSWER, no CONNECT in time: called again later in the run (DialRetries), its calls
//   kept with the reading of its last try;
// - the modem at fault (its port does not open, no answer to AT, its init string refused, NO
//   DIALTONE, +CME ERROR): the modem leaves the run, and the meter goes to another modem
//   without the try counted against it;
// - anything else (NO CARRIER, ERROR to the dialling): the meter's failure, not tried again.
class DialPool {
public:
    // outcomes: per meter of the list, where each dial-up meter's outcome goes. stopped is asked
    // between calls and while a modem waits.
    DialPool(const MeterList& list, const PollSettings& settings,
             std::vector<MeterOutcome>& outcomes, std::function<bool()> stopped);

    std::size_t Modems() const { return modems_.size(); }

    // What a thread reports of the meter it calls: the meter, the modem's port, what is read.
    using Progress = std::function<void(const MeterEntry& meter, const std::string& modem,
                                        const std::string& what, int read, int total)>;
    // Calls the modem's meters until none is left for it (those pinned to other modems are
    // left to them) or a stop comes (then the meters still in line end as stopped). store gives
    // this thread's store (opened when first asked; it may throw). afterMeter follows each meter
    // whose reading was kept.
    void Run(std::size_t modem, const std::function<ReadingStore&()>& store,
             const Progress& progress, const std::function<void()>& afterMeter);

    // What the run found wrong with its modems, one line each, for standard error.
    std::vector<std::string> Problems() const;

private:
    struct Job {
        std::size_t meter = 0;             // in the list
        std::optional<MeterAttempt> last;  // the latest try, not kept yet
        std::vector<CallRecord> calls;     // of every try so far
        std::chrono::system_clock::time_point firstStarted{};
    };
    // Keeps the meter's reading of its last try, with every call it took.
    void Finish(Job& job, ReadingStore* store, const std::function<void()>& afterMeter);
    // After a stop: the meters still in line, ended (store gives this thread's, or nothing).
    void EndAfterStop(const std::function<ReadingStore*()>& store,
                      const std::function<void()>& afterMeter);
    void Orphaned(Job& job, const std::string& modem, ReadingStore* store,
                  const std::function<void()>& afterMeter);

    const MeterList& list_;
    const PollSettings settings_;
    std::vector<MeterOutcome>& outcomes_;
    std::function<bool()> stopped_;
    std::vector<ModemEntry> modems_;
    std::vector<Job> jobs_;  // each touched by one modem's thread at a time, as the queue hands out
    std::unique_ptr<DialQueue> queue_;
    mutable std::mutex problemsMutex_;
    std::vector<std::string> problems_;
};

}  // namespace trv4::poll
