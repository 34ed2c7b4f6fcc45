#pragma once

#include <condition_variable>
#include <mutex>

namespace trv4 {

// An event that stays signalled until reset. Thread-safe.
class ManualResetEvent {
public:
    void Set();
    void Reset();
    bool IsSet() const;
    // Waits at most timeoutMs milliseconds; true when the event is (or became) signalled.
    bool WaitFor(int timeoutMs) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool signalled_ = false;
};

}  // namespace trv4
