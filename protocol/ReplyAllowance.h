#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace trv4 {

// How much longer than the catalogue's time-out a step waits for its reply on a slow link: a
// cellular modem or a device server on a mobile network puts 0.3-2 s between a request and its
// reply, which the time-outs made for a cable (300 ms, 500 ms for an ACK) do not cover. A
// retry sent while the reply is still on its way would be answered twice, and a meter that
// takes the second ACK as "next block" skips a record.
//
// Fixed: the same allowance for every step (0 on a cable unless set). Measured: the first
// exchanges of a connection wait generously; every reply accepted since then shows the link's
// round trip, and the allowance becomes twice the longest seen, so a link that slows down is
// followed. The wake-up awaits no reply and never waits longer.
class ReplyAllowance {
public:
    static constexpr std::int32_t kUnmeasuredMs = 5000;  // before the first round trip is seen
    static constexpr std::int32_t kGranuleMs = 100;      // allowances are whole tenths of a second
    static constexpr std::int32_t kMaxMs = 60'000;

    static ReplyAllowance Fixed(std::int32_t ms);
    static ReplyAllowance Measured();

    // Extra ms for the reply to step.
    std::int32_t ForStep(std::uint32_t step) const;
    // The allowance now, wake-up aside.
    std::int32_t Ms() const;
    bool IsMeasured() const { return measured_; }
    // Whether a round trip has been seen yet (Measured only).
    bool HasRoundTrip() const { return longestRoundTrip_.has_value(); }

    // A reply was accepted roundTrip after its request went out.
    void Observe(std::chrono::steady_clock::duration roundTrip);

private:
    ReplyAllowance(bool measured, std::int32_t ms) : measured_(measured), ms_(ms) {}

    bool measured_;
    std::int32_t ms_;
    std::optional<std::chrono::steady_clock::duration> longestRoundTrip_;
};

}  // namespace trv4
