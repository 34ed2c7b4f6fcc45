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
    // Inside an unfinished reply the longer interval for it applies, if there is one.
    int WaitMs(std::size_t count, bool unfinishedReply = false) const {
        int waitMs = -1;
        if (count > 0) {
            const std::int32_t intervalMs =
                unfinishedReply && timeouts_.IntervalMs > 0
                    ? std::max(timeouts_.IntervalMs, timeouts_.UnfinishedIntervalMs)
                    : timeouts_.IntervalMs;
            if (intervalMs > 0) {
                waitMs = MsUntil(lastArrival_ + std::chrono::milliseconds(intervalMs));
            } else if (intervalMs < 0) {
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
