#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "poll/status/CallInStatusBoard.h"
#include "store/CallInStatus.h"

namespace trv4::poll {

// How often the status writer writes: what changed, at most once per changesEvery; every row's
// updated time once per refreshEvery, so rows of a service that died grow old; after a failed
// write, the next attempt after retryAfter.
struct CallInStatusTiming {
    std::chrono::milliseconds changesEvery{1000};
    std::chrono::milliseconds refreshEvery{60'000};
    std::chrono::milliseconds retryAfter{10'000};
};

// Writes the board to the store on a thread of its own with its own store connection, so that
// neither the event loop nor the readings wait for the store, and a thousand connections cost
// one small transaction a second at most. A store that cannot be written is told once (until a
// write succeeds again) and tried again; the service goes on meanwhile.
class CallInStatusWriter {
public:
    using Opener = std::function<std::unique_ptr<CallInStatusStore>()>;

    CallInStatusWriter(CallInStatusBoard& board, Opener open, std::ostream& errors,
                       CallInStatusTiming timing = {});
    ~CallInStatusWriter();
    CallInStatusWriter(const CallInStatusWriter&) = delete;
    CallInStatusWriter& operator=(const CallInStatusWriter&) = delete;

    // Writes what the board holds once more (after SetStopped, say) and ends the thread.
    void Finish();

private:
    void Run();
    // One write of what changed; false when it failed.
    bool Write(bool refresh);

    CallInStatusBoard& board_;
    Opener open_;
    std::ostream& errors_;
    const CallInStatusTiming timing_;
    std::unique_ptr<CallInStatusStore> store_;
    std::string toldFailure_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finishing_ = false;
    std::thread thread_;
};

}  // namespace trv4::poll
