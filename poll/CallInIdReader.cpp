#include "poll/CallInIdReader.h"

namespace trv4::poll {
namespace {

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

}  // namespace

CallInIdReader::State CallInIdReader::Feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (state_ != State::NeedMore) break;
        if (form_.fixedLength == 0 && (c == '\r' || c == '\n')) {
            // A line end before any text is the end of a line the modem sent before.
            if (!id_.empty()) state_ = State::Done;
            continue;
        }
        if (IsControl(c)) {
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

}  // namespace trv4::poll
