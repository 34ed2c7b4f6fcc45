#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace trv4::test {

// Waits until done() holds, up to timeout; for what another thread (the simulated meter, a
// child process) does in its own time.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace trv4::test
