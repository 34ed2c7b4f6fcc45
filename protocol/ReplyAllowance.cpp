/*
 * Keeps one extra wait in ms_, set by the factories and then raised or lowered by Observe only
 * when a measured link shows its first or a longer round trip.
 */
#include "protocol/ReplyAllowance.h"

#include <algorithm>

namespace trv4 {

ReplyAllowance ReplyAllowance::Fixed(std::int32_t ms) {
    return ReplyAllowance(false, std::clamp(ms, 0, kMaxMs));
}

ReplyAllowance ReplyAllowance::Measured() {
    return ReplyAllowance(true, kUnmeasuredMs);
}

std::int32_t ReplyAllowance::ForStep(std::uint32_t step) const {
    return step == 1 ? 0 : ms_;
}

std::int32_t ReplyAllowance::Ms() const {
    return ms_;
}

void ReplyAllowance::Observe(std::chrono::steady_clock::duration roundTrip) {
    if (!measured_) return;
    if (roundTrip < std::chrono::steady_clock::duration::zero())
        roundTrip = std::chrono::steady_clock::duration::zero();
    if (longestRoundTrip_ && roundTrip <= *longestRoundTrip_) return;
    longestRoundTrip_ = roundTrip;
    const auto twice = std::chrono::ceil<std::chrono::milliseconds>(2 * roundTrip).count();
    // Rounds up to whole granules: 730 ms doubles to 1460, (1460 + 99) / 100 is 15, so 1500 ms. A
    // zero round trip counts as 1 ms and gives 100.
    const auto granules = (std::max<long long>(twice, 1) + kGranuleMs - 1) / kGranuleMs;
    ms_ = static_cast<std::int32_t>(std::min<long long>(granules * kGranuleMs, kMaxMs));
}

}  // namespace trv4
