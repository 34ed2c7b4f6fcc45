/*
 * Keeps four protocol settings in one function-local struct, which the getters read and the
 * Override functions write. The environment is consulted once, at the first call of either kind,
 * so later changes to it go unnoticed.
 */
#include "protocol/Settings.h"

#include <cstdlib>
#include <string_view>

namespace trv4 {

namespace {

constexpr const char* kBuiltInAccessCode = "00000";
constexpr const char* kBuiltInP0Operand = "1234567";

struct ProtocolSettings {
    std::string accessCode;
    std::string p0Operand;
    ReplyEndRule replyEnd;
    BlockCheckRule blockCheck;
};

ProtocolSettings& Current() {
    // Values follow the member order of ProtocolSettings; the first two are both strings, so
    // swapping them would still compile.
    static ProtocolSettings settings{
        DigitsSettingOr(std::getenv("TRV4_ACCESS_CODE"), 5, kBuiltInAccessCode),
        DigitsSettingOr(std::getenv("TRV4_P0_OPERAND"), 7, kBuiltInP0Operand),
        ReplyEndSettingOf(std::getenv("TRV4_REPLY_END")),
        BlockCheckRuleOf(std::getenv("TRV4_BLOCK_CHECK"))};
    return settings;
}

}  // namespace

std::string DigitsSettingOr(const char* value, std::size_t digits, const std::string& fallback) {
    if (value == nullptr) return fallback;
    const std::string_view text(value);
    // The text is never turned into a number, so leading zeros count: for five digits "00042" is
    // kept, "42" falls back.
    if (text.size() != digits) return fallback;
    for (char c : text) {
        if (c < '0' || c > '9') return fallback;
    }
    return std::string(text);
}

ReplyEndRule ReplyEndSettingOf(const char* value) {
    return value != nullptr && std::string_view(value) == "silence" ? ReplyEndRule::Silence
                                                                    : ReplyEndRule::Frame;
}

// The reference follows a later override, but a MeterExchange copies the code when constructed and
// keeps its copy.
const std::string& DefaultAccessCode() {
    return Current().accessCode;
}

const std::string& ExpectedP0Operand() {
    return Current().p0Operand;
}

ReplyEndRule ReplyEndSetting() {
    return Current().replyEnd;
}

BlockCheckRule BlockCheckSetting() {
    return Current().blockCheck;
}

void OverrideProtocolSettings(const std::string& accessCode, const std::string& p0Operand) {
    Current().accessCode = accessCode;
    Current().p0Operand = p0Operand;
}

void OverrideReplyEnd(ReplyEndRule rule) {
    Current().replyEnd = rule;
}

void OverrideBlockCheck(BlockCheckRule rule) {
    Current().blockCheck = rule;
}

}  // namespace trv4
