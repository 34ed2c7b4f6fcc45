#include "protocol/BlockCheck.h"

#include <algorithm>
#include <string_view>

#include "protocol/ReplyEnd.h"

namespace trv4 {

bool BlockCheckHolds(std::span<const std::uint8_t> reply) {
    const auto begin = std::find_if(reply.begin(), reply.end(),
                                    [](std::uint8_t byte) { return byte == 0x01 || byte == 0x02; });
    if (begin == reply.end()) return true;
    const auto frame = reply.subspan(static_cast<std::size_t>(begin - reply.begin()));
    const std::size_t length = CompleteReplyLength(frame);
    return length > 0 && IsCheckedFrame(frame.first(length));
}

BlockCheckRule BlockCheckRuleOf(const char* value) {
    return value != nullptr && std::string_view(value) == "verify" ? BlockCheckRule::Verified
                                                                   : BlockCheckRule::Unverified;
}

}  // namespace trv4
