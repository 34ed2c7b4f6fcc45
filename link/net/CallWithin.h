#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace trv4 {

// How long a wait that the caller may abandon goes between two asks of keepWaiting.
constexpr std::chrono::milliseconds kKeepWaitingSlice{25};

// Runs work on a thread of its own and waits for its result until deadline, asking
// keepWaiting (when set) every slice whether to go on. Nothing when time ran out or
// keepWaiting said no; the thread is then left to finish on its own, holding everything it
// uses, so a call that cannot be interrupted (name resolution) never holds up the caller.
// Throws std::system_error when no thread can be started.
template <class T>
std::optional<T> CallWithin(std::function<T()> work, std::chrono::steady_clock::time_point deadline,
                            const std::function<bool()>& keepWaiting) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)] {
        T value = work();
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(value);
        shared->done.notify_all();
    }).detach();

    std::unique_lock lock(shared->mutex);
    for (;;) {
        const auto sliceEnd =
            std::min(deadline, std::chrono::steady_clock::now() + kKeepWaitingSlice);
        if (shared->done.wait_until(lock, sliceEnd, [&] { return shared->result.has_value(); })) {
            return std::move(shared->result);
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        lock.unlock();
        const bool goOn = !keepWaiting || keepWaiting();
        lock.lock();
        if (!goOn) return std::nullopt;
    }
}

}  // namespace trv4
