#pragma once

// Readings on fibers of an asio event loop: each reading (and its port's receive loop) runs on a
// small stack of its own, resumed on the loop's thread by a timer, an event or its connection,
// so a reading that waits holds no thread. All of it on the loop's one thread.

#include <asio.hpp>
#include <functional>
#include <memory>
#include <set>

#include "link/Waiter.h"

namespace trv4::poll {

class FiberLoop {
public:
    explicit FiberLoop(asio::io_context& io) : io_(io) {}
    FiberLoop(const FiberLoop&) = delete;
    FiberLoop& operator=(const FiberLoop&) = delete;

    // Starts body on a fiber of its own, on the loop's thread. What it throws is lost: the body
    // catches what it cares for.
    void Spawn(std::function<void()> body);
    // How a reading on one of the loop's fibers waits, its connection watched through
    // connection (a socket of this loop, which the reading's port reads over a duplicate).
    std::unique_ptr<Waiter> WaiterFor(asio::ip::tcp::socket* connection);
    // Fibers not ended yet, receive loops included.
    std::size_t Running() const { return tasks_.size(); }

    struct Task;

private:
    friend class LoopWaiter;
    friend class LoopConnectionWatch;
    using TaskPtr = std::shared_ptr<Task>;

    Task& Current() const;
    // Gives the loop back until Wake(id) with the id Arm returned.
    unsigned Arm(Task& task);
    void Suspend(Task& task);
    // Resumes the task where it is suspended in wait id, from the loop; thread-safe.
    std::function<void()> Waker(Task& task, unsigned id);
    void WakeNow(const std::weak_ptr<Task>& task, unsigned id);
    void Resume(const TaskPtr& task);

    bool WaitFor(const ManualResetEvent& event, int timeoutMs);
    void SleepUntil(std::chrono::steady_clock::time_point end);
    WatchedReceipt ReceiveWithin(asio::ip::tcp::socket& socket, std::uint8_t* into,
                                 std::size_t room, int waitMs, const ManualResetEvent& cancel);

    asio::io_context& io_;
    std::set<TaskPtr> tasks_;
    Task* current_ = nullptr;
};

}  // namespace trv4::poll
