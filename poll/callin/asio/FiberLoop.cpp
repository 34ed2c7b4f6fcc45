#include "poll/callin/asio/FiberLoop.h"

#include <optional>
#include <stdexcept>

#include "platform/Fiber.h"

namespace trv4::poll {

struct FiberLoop::Task : std::enable_shared_from_this<FiberLoop::Task> {
    Task(asio::io_context& io, std::function<void()> body) : fiber(std::move(body)), timer(io) {}
    Fiber fiber;
    asio::steady_timer timer;
    unsigned wait = 0;  // the wait under way; wakes of older ones find it changed
    bool suspended = false;
};

class LoopConnectionWatch final : public ConnectionWatch {
public:
    LoopConnectionWatch(FiberLoop& loop, asio::ip::tcp::socket& socket)
        : loop_(loop), socket_(socket) {}
    WatchedReceipt ReceiveWithin(std::uint8_t* into, std::size_t room, int waitMs,
                                 const ManualResetEvent& cancel) override {
        return loop_.ReceiveWithin(socket_, into, room, waitMs, cancel);
    }

private:
    FiberLoop& loop_;
    asio::ip::tcp::socket& socket_;
};

namespace {

class LoopCompanion final : public Companion {
public:
    LoopCompanion(Waiter& waiter, std::shared_ptr<ManualResetEvent> ended)
        : waiter_(waiter), ended_(std::move(ended)) {}
    ~LoopCompanion() override { Join(); }
    void Join() override { waiter_.WaitFor(*ended_, -1); }

private:
    Waiter& waiter_;
    const std::shared_ptr<ManualResetEvent> ended_;
};

}  // namespace

class LoopWaiter final : public Waiter {
public:
    LoopWaiter(FiberLoop& loop, asio::ip::tcp::socket* connection) : loop_(loop) {
        if (connection != nullptr) watch_.emplace(loop, *connection);
    }
    bool WaitFor(const ManualResetEvent& event, int timeoutMs) override {
        return loop_.WaitFor(event, timeoutMs);
    }
    void SleepUntil(std::chrono::steady_clock::time_point end) override { loop_.SleepUntil(end); }
    std::unique_ptr<Companion> Start(std::function<void()> body, const char*) override {
        auto ended = std::make_shared<ManualResetEvent>();
        loop_.Spawn([body = std::move(body), ended] {
            // Told however the body ends, so that a Join never waits for ever.
            struct Ends {
                ManualResetEvent& event;
                ~Ends() { event.Set(); }
            } ends{*ended};
            body();
        });
        return std::make_unique<LoopCompanion>(*this, ended);
    }
    ConnectionWatch* Connection() override { return watch_ ? &*watch_ : nullptr; }
    int StopCheckSliceMs() const override { return 250; }

private:
    FiberLoop& loop_;
    std::optional<LoopConnectionWatch> watch_;
};

void FiberLoop::Spawn(std::function<void()> body) {
    auto task = std::make_shared<Task>(io_, [body = std::move(body)] {
        try {
            body();
        } catch (...) {
            // The body's own failures are its own to tell.
        }
    });
    tasks_.insert(task);
    asio::post(io_, [this, task] { Resume(task); });
}

std::unique_ptr<Waiter> FiberLoop::WaiterFor(asio::ip::tcp::socket* connection) {
    return std::make_unique<LoopWaiter>(*this, connection);
}

FiberLoop::Task& FiberLoop::Current() const {
    if (current_ == nullptr) throw std::logic_error("a fiber's wait outside a fiber");
    return *current_;
}

void FiberLoop::Resume(const TaskPtr& task) {
    Task* const outer = current_;
    current_ = task.get();
    task->fiber.Resume();
    current_ = outer;
    if (task->fiber.Done()) {
        task->timer.cancel();
        tasks_.erase(task);
    }
}

unsigned FiberLoop::Arm(Task& task) {
    return ++task.wait;
}

void FiberLoop::Suspend(Task& task) {
    task.suspended = true;
    task.fiber.StepAside();
}

void FiberLoop::WakeNow(const std::weak_ptr<Task>& weak, unsigned id) {
    const TaskPtr task = weak.lock();
    if (!task || !task->suspended || task->wait != id) return;
    task->suspended = false;
    Resume(task);
}

std::function<void()> FiberLoop::Waker(Task& task, unsigned id) {
    // Never resumed from inside the setter: it may be another fiber, or another thread.
    return [this, weak = std::weak_ptr<Task>(task.shared_from_this()), id] {
        asio::post(io_, [this, weak, id] { WakeNow(weak, id); });
    };
}

bool FiberLoop::WaitFor(const ManualResetEvent& event, int timeoutMs) {
    if (event.IsSet()) return true;
    if (timeoutMs == 0) return false;
    Task& task = Current();
    const unsigned id = Arm(task);
    event.OnSet(Waker(task, id));
    if (!event.IsSet()) {
        if (timeoutMs > 0) {
            task.timer.expires_after(std::chrono::milliseconds(timeoutMs));
            task.timer.async_wait([this, weak = std::weak_ptr<Task>(task.shared_from_this()),
                                   id](asio::error_code e) {
                if (e) return;
                WakeNow(weak, id);
            });
        }
        Suspend(task);
        if (timeoutMs > 0) task.timer.cancel();
    }
    event.OnSet(nullptr);
    return event.IsSet();
}

void FiberLoop::SleepUntil(std::chrono::steady_clock::time_point end) {
    if (end <= std::chrono::steady_clock::now()) return;
    Task& task = Current();
    const unsigned id = Arm(task);
    task.timer.expires_at(end);
    task.timer.async_wait(
        [this, weak = std::weak_ptr<Task>(task.shared_from_this()), id](asio::error_code e) {
            if (e) return;
            WakeNow(weak, id);
        });
    Suspend(task);
}

WatchedReceipt FiberLoop::ReceiveWithin(asio::ip::tcp::socket& socket, std::uint8_t* into,
                                        std::size_t room, int waitMs,
                                        const ManualResetEvent& cancel) {
    if (cancel.IsSet()) return {ConnectionWait::Cancelled};
    if (waitMs == 0) return {ConnectionWait::TimedOut};
    Task& task = Current();
    const unsigned id = Arm(task);
    const std::weak_ptr<Task> weak = task.shared_from_this();
    // The receive's end, told by its handler. It lives on this fiber's stack, which lasts as long
    // as the task: the fiber leaves here only once told, so a handler that finds its task still
    // there finds this too.
    struct Receipt {
        bool told = false;
        asio::error_code error;
        std::size_t count = 0;
    } receipt;
    // asio tries the socket first, then receives when the loop learns that something came.
    socket.async_receive(asio::buffer(into, room),
                         [this, weak, id, at = &receipt](asio::error_code e, std::size_t count) {
                             if (weak.expired())
                                 return;  // the loop let go of the fiber, and of its stack
                             at->told = true;
                             at->error = e;
                             at->count = count;
                             WakeNow(weak, id);
                         });
    cancel.OnSet(Waker(task, id));
    if (waitMs > 0) {
        task.timer.expires_after(std::chrono::milliseconds(waitMs));
        task.timer.async_wait([this, weak, id](asio::error_code e) {
            if (e) return;
            WakeNow(weak, id);
        });
    }
    if (!cancel.IsSet() && !receipt.told) Suspend(task);
    cancel.OnSet(nullptr);
    if (waitMs > 0) task.timer.cancel();
    if (!receipt.told) {
        // Timed out or cancelled: the receive may have taken bytes already, its handler not yet
        // run. It is waited for, so that nothing it took is lost.
        asio::error_code ignored;
        socket.cancel(ignored);
        while (!receipt.told) Suspend(task);
    }
    if (!receipt.error && receipt.count > 0) return {ConnectionWait::Ready, receipt.count};
    if (receipt.error == asio::error::operation_aborted)
        return {cancel.IsSet() ? ConnectionWait::Cancelled : ConnectionWait::TimedOut};
    // Closed by the peer, or broken: receiving tells the port so, once.
    const int code = receipt.error == asio::error::eof ? 0 : receipt.error.value();
    return {ConnectionWait::Ready, 0, true, code};
}

}  // namespace trv4::poll
