/*
 * A flag under a mutex, paired with a condition variable: setting it wakes all waiting threads,
 * and it stays set until reset.
 */
#include "link/ManualResetEvent.h"

#include <chrono>

namespace trv4 {

void ManualResetEvent::Set() {
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    changed_.notify_all();
}

void ManualResetEvent::Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool ManualResetEvent::IsSet() const {
    std::lock_guard lock(mutex_);
    return signalled_;
}

bool ManualResetEvent::WaitFor(int timeoutMs) const {
    std::unique_lock lock(mutex_);
    // A zero or negative timeout polls the flag without blocking.
    const auto limit = std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    return changed_.wait_for(lock, limit, [this] { return signalled_; });
}

}  // namespace trv4
