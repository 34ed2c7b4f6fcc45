/*
 * Waits by blocking the calling thread on the event or the clock, and runs each companion body on
 * a thread of its own.
 */
#include <thread>

#include "link/SerialDevice.h"
#include "link/Waiter.h"

namespace trv4 {
namespace {

class ThreadCompanion final : public Companion {
public:
    ThreadCompanion(std::function<void()> body, const char* name)
        : thread_([body = std::move(body), name] {
              NameCurrentThread(name);
              body();
          }) {}
    // A std::thread destroyed while still joinable ends the program, so destruction blocks until
    // the body returns.
    ~ThreadCompanion() override { Join(); }
    void Join() override {
        // False after the first join, so an explicit Join before destruction does no harm.
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

class BlockingWaiter final : public Waiter {
public:
    bool WaitFor(const ManualResetEvent& event, int timeoutMs) override {
        // Any negative timeout, not only -1, waits without limit.
        if (timeoutMs >= 0) return event.WaitFor(timeoutMs);
        event.Wait();
        return true;
    }
    void SleepUntil(std::chrono::steady_clock::time_point end) override {
        std::this_thread::sleep_until(end);
    }
    std::unique_ptr<Companion> Start(std::function<void()> body, const char* threadName) override {
        return std::make_unique<ThreadCompanion>(std::move(body), threadName);
    }
};

}  // namespace

Waiter& ThreadWaiter() {
    static BlockingWaiter waiter;
    return waiter;
}

}  // namespace trv4
