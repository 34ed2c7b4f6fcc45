/*
 * Keeps one flag under a mutex. Waiters recheck it through a predicate, so a Set that came before
 * the wait is not missed and a spurious wake-up does not end it.
 */
#include "link/ManualResetEvent.h"

#include <chrono>

namespace trv4 {

void ManualResetEvent::Set() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
        // Copied under the lock but called after its release, so the callback may use this event
        // without deadlock.
        wake = wake_;
    }
    changed_.notify_all();
    if (wake) wake();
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
    const auto limit = std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    return changed_.wait_for(lock, limit, [this] { return signalled_; });
}

}  // namespace trv4

namespace trv4 {

void ManualResetEvent::Wait() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return signalled_; });
}

void ManualResetEvent::OnSet(std::function<void()> wake) const {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

}  // namespace trv4
