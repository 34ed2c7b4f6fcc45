/*
 * Finds the end of a reply from its first byte, which decides what closes it. CompleteReplyLength
 * does the scan, and the two predicates build on its result. The Port functions hand these out as
 * function pointers, null when silence alone ends a read.
 */
#include "protocol/ReplyEnd.h"

namespace trv4 {

namespace {

constexpr std::uint8_t kSoh = 0x01;
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kNak = 0x15;

}  // namespace

std::size_t CompleteReplyLength(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return 0;
    switch (bytes[0]) {
        case kAck:
        case kNak:
            return 1;
        case '/':
            // Stops one short of the end so that bytes[i + 1] exists; a CR in last place waits for
            // its LF.
            for (std::size_t i = 1; i + 1 < bytes.size(); ++i) {
                if (bytes[i] == kCr && bytes[i + 1] == kLf) return i + 2;
            }
            return 0;
        case kSoh:
        case kStx:
            // The first end byte closes the frame: the data never carries one, only the
            // block check after it may.
            for (std::size_t i = 1; i + 1 < bytes.size(); ++i) {
                // STX 'A' ETX still gives 0, since the block check has not come; one more byte
                // makes it 4.
                if (bytes[i] == kEtx || bytes[i] == kEot) return i + 2;
            }
            return 0;
        default:
            return 0;
    }
}

bool IsUnfinishedReply(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return false;
    const bool begins = bytes[0] == '/' || bytes[0] == kSoh || bytes[0] == kStx;
    return begins && CompleteReplyLength(bytes) == 0;
}

bool IsCheckedFrame(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 3 || (bytes[0] != kSoh && bytes[0] != kStx)) return false;
    // Bytes after the frame would make back() something other than the block check.
    if (CompleteReplyLength(bytes) != bytes.size()) return false;
    // The check covers everything after the frame's first byte up to its end byte.
    std::uint8_t check = 0;
    // For STX 'A' ETX the check is 0x41 ^ 0x03 = 0x42.
    for (std::size_t i = 1; i + 1 < bytes.size(); ++i) check ^= bytes[i];
    return check == bytes.back();
}

ReplyLengthRule PortReplyEnd(ReplyEndRule rule) {
    return rule == ReplyEndRule::Frame ? CompleteReplyLength : nullptr;
}

UnfinishedReplyRule PortUnfinishedReply(ReplyEndRule rule) {
    return rule == ReplyEndRule::Frame ? IsUnfinishedReply : nullptr;
}

}  // namespace trv4
