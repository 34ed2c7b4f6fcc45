#pragma once

#include <cstdint>
#include <span>

namespace trv4 {

// Whether the engine verifies the block check of the replies it accepts. A person watching the
// window sees a spoilt value for what it is; a store filled unattended keeps it for good.
enum class BlockCheckRule {
    Unverified,  // a reply is judged by its step's rule alone
    Verified,    // a reply holding a frame is also refused unless its block check is right
};

// Whether a reply (the bytes of one read) passes the block check: one without SOH or STX holds
// no frame and passes; otherwise the frame from its first SOH or STX must be complete, ETX or
// EOT and then the XOR of the bytes after that first byte. What follows the frame is not
// looked at.
bool BlockCheckHolds(std::span<const std::uint8_t> reply);

// Verified for exactly "verify", otherwise (also for null) Unverified.
BlockCheckRule BlockCheckRuleOf(const char* value);

}  // namespace trv4
