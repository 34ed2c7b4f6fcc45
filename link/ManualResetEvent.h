#pragma once

#include <condition_variable>
#include <functional>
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
    // Waits until the event is signalled.
    void Wait() const;
    // Called after every Set from now on (empty: none), for a waiter that is no thread: it
    // must not block, and may run on the thread that sets.
    void OnSet(std::function<void()> wake) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool signalled_ = false;
    mutable std::function<void()> wake_;
};

}  // namespace trv4
