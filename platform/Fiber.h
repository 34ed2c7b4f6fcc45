#pragma once

// A body with a stack of its own (mmap'd, a guard page below it) that can step aside to
// whoever resumed it and be resumed where it stopped: Boost.Context on POSIX, the system's fibers
// on Windows (FiberPosix.cpp, FiberWin32.cpp). Switches are told to AddressSanitizer and
// ThreadSanitizer in builds with them, which otherwise take one stack for another.

#include <cstddef>
#include <functional>
#include <memory>

namespace trv4 {

class Fiber {
public:
    // A reading with its store's query fits well within it; only what is touched is resident.
    static constexpr std::size_t kDefaultStack = 256 * 1024;

    explicit Fiber(std::function<void()> body, std::size_t stackBytes = kDefaultStack);
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Runs the body until it steps aside or returns; from a thread's own stack, not from a fiber.
    // What the body throws comes out here, and the fiber is done.
    void Resume();
    // From inside the body: back to where Resume was called.
    void StepAside();
    bool Done() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace trv4
