#pragma once

// How a port is told where a reply ends. The rule is the protocol's (protocol/ReplyEnd.h);
// the port and its backends only ask it, so the link knows no frame.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace trv4 {

// Length of the complete reply that bytes begin with, 0 when they begin with none (yet). A
// complete reply stays complete as bytes are added. Called by the receive thread; an object, so
// that a device may wrap the protocol's rule in one of its own (a modem watching its carrier).
using ReplyLengthRule = std::function<std::size_t(std::span<const std::uint8_t> bytes)>;

// Whether bytes begin a reply that is not complete yet. Pure, like the length rule.
using UnfinishedReplyRule = bool (*)(std::span<const std::uint8_t> bytes);

}  // namespace trv4
