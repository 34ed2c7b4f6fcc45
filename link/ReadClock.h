#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>

#include "link/SerialDevice.h"

namespace trv4 {

// How long a read loop may wait for its next bytes under ReadTimeouts, on a steady clock.
class ReadClock {
public:
    using Clock = std::chrono::steady_clock;

    ReadClock(const ReadTimeouts& timeouts, std::size_t size)
        : timeouts_(timeouts),
          totalLimit_(timeouts.TotalMultiplierMs != 0 || timeouts.TotalConstantMs != 0),
          totalDeadline_(Clock::now() + std::chrono::milliseconds(
                                            std::uint64_t{timeouts.TotalMultiplierMs} * size +
                                            timeouts.TotalConstantMs)) {}

    // Bytes came just now.
    void Arrived() { lastArrival_ = Clock::now(); }

    // Milliseconds to wait for more bytes once count have come: -1 without limit, 0 when the
    // read should end unless bytes are already waiting. Rounded up, so a wait never ends early.
    int WaitMs(std::size_t count) const {
        int waitMs = -1;
        if (count > 0) {
            if (timeouts_.IntervalMs > 0) {
                waitMs = MsUntil(lastArrival_ + std::chrono::milliseconds(timeouts_.IntervalMs));
            } else if (timeouts_.IntervalMs < 0) {
                waitMs = 0;
            }
        }
        if (totalLimit_) {
            const int totalLeft = MsUntil(totalDeadline_);
            waitMs = waitMs < 0 ? totalLeft : std::min(waitMs, totalLeft);
        }
        return waitMs;
    }

    static int MsUntil(Clock::time_point deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        return static_cast<int>(
            std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
    }

private:
    ReadTimeouts timeouts_;
    bool totalLimit_;
    Clock::time_point totalDeadline_;
    Clock::time_point lastArrival_{};
};

}  // namespace trv4
