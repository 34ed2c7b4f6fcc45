/*
 * Finds a NO CARRIER split between chunks by judging each new chunk together with the kept tail of
 * the stream.
 */
#include "link/modem/CarrierWatch.h"

#include <algorithm>

#include "link/modem/AtReply.h"

namespace trv4 {
namespace {

constexpr std::string_view kLoss = "NO CARRIER";
// A line end, the text and a line end: all a NO CARRIER needs of what came before.
constexpr std::size_t kTailKept = kLoss.size() + 2;

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

CarrierSign SignOf(std::string_view seen) {
    if (FindCarrierLoss(seen) != std::string_view::npos) return CarrierSign::Lost;
    return EndsInCarrierLossStart(seen) ? CarrierSign::Partial : CarrierSign::None;
}

}  // namespace

bool EndsInCarrierLossStart(std::string_view bytes) {
    // Stopping short of bytes.size() leaves a character before the match to test: "\r\nNO C"
    // matches at length 4, after '\n'.
    for (std::size_t length = 1; length <= kLoss.size() && length < bytes.size(); ++length) {
        if (bytes.ends_with(kLoss.substr(0, length)) && IsLineEnd(bytes[bytes.size() - length - 1]))
            return true;
    }
    return false;
}

// Leaves tail_ alone, so a growing read can be peeked at repeatedly before Take.
CarrierSign CarrierWatch::Peek(std::string_view bytes) const {
    return SignOf(tail_ + std::string(bytes));
}

CarrierSign CarrierWatch::Take(std::string_view bytes) {
    const std::string seen = tail_ + std::string(bytes);
    // Keeps at most 12 characters; a shorter stream stays whole.
    tail_ = seen.substr(seen.size() - std::min(seen.size(), kTailKept));
    return SignOf(seen);
}

}  // namespace trv4
