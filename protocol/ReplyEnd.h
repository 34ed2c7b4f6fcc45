#pragma once

// Where a reply of the protocol ends, for the receive thread of a port (TComPort::ReplyEnd).

#include <cstddef>
#include <cstdint>
#include <span>

#include "link/ReplyLength.h"

namespace trv4 {

enum class ReplyEndRule {
    // A read ends only when the line has been silent for the read interval (or at its size):
    // one burst is one reply.
    Silence,
    // A read also ends as soon as its bytes begin with one complete reply of the protocol;
    // what follows that reply is dropped.
    Frame,
};

// Length of the complete reply that bytes begin with, 0 when they begin with none (yet):
//   ACK or NAK                               1 byte
//   "/" ... CR LF                            identification, up to the first CR LF
//   SOH or STX ... ETX or EOT, then one byte a frame with its block check, which may be any
//                                            byte (zero and control bytes included)
// A complete reply stays complete as bytes are added, and no shorter prefix of it is one.
// Pure: no I/O, no state.
std::size_t CompleteReplyLength(std::span<const std::uint8_t> bytes);

// Whether bytes begin a reply (identification or frame) that is not complete yet.
bool IsUnfinishedReply(std::span<const std::uint8_t> bytes);

// Whether bytes are exactly one frame, SOH or STX ... ETX or EOT, whose block check is right.
bool IsCheckedFrame(std::span<const std::uint8_t> bytes);

// What a port's ReplyEnd is for rule: CompleteReplyLength for Frame, none for Silence.
ReplyLengthRule PortReplyEnd(ReplyEndRule rule);
// What a port's UnfinishedReply is for rule: IsUnfinishedReply for Frame, none for Silence.
UnfinishedReplyRule PortUnfinishedReply(ReplyEndRule rule);

}  // namespace trv4
