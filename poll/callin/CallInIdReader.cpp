#include "poll/callin/CallInIdReader.h"

#include "poll/callin/EscapedBytes.h"

namespace trv4::poll {
namespace {

// Identifiers are printable ASCII: a control byte, or one beyond ASCII (which would reach the
// log and the store as text that is not UTF-8), makes the connection garbage.
bool Printable(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7f;
}

}  // namespace

CallInIdReader::State CallInIdReader::Feed(std::string_view bytes) {
    if (first_.size() < ProxyHeaderReader::kBeginning)
        first_ += bytes.substr(0, ProxyHeaderReader::kBeginning - first_.size());
    for (const char c : bytes) {
        if (state_ != State::NeedMore) break;
        if (form_.fixedLength == 0 && (c == '\r' || c == '\n')) {
            // A line end before any text is the end of a line the modem sent before.
            if (!id_.empty()) state_ = State::Done;
            continue;
        }
        if (!Printable(c)) {
            id_ += c;  // what is shown of it
            state_ = State::Garbage;
            break;
        }
        id_ += c;
        if (form_.fixedLength > 0 && id_.size() == static_cast<std::size_t>(form_.fixedLength))
            state_ = State::Done;
        else if (form_.fixedLength == 0 && id_.size() > static_cast<std::size_t>(kCallInLineMax))
            state_ = State::Garbage;
    }
    return state_;
}

std::string CallInIdReader::Shown() const {
    constexpr std::size_t kShownMax = 16;
    return EscapedBytes(std::string_view(id_).substr(0, kShownMax)) +
           (id_.size() > kShownMax ? "..." : "");
}

}  // namespace trv4::poll
