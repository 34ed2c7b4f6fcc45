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
};

ProtocolSettings& Current() {
    static ProtocolSettings settings{
        DigitsSettingOr(std::getenv("TRV4_ACCESS_CODE"), 5, kBuiltInAccessCode),
        DigitsSettingOr(std::getenv("TRV4_P0_OPERAND"), 7, kBuiltInP0Operand)};
    return settings;
}

}  // namespace

std::string DigitsSettingOr(const char* value, std::size_t digits, const std::string& fallback) {
    if (value == nullptr) return fallback;
    const std::string_view text(value);
    if (text.size() != digits) return fallback;
    for (char c : text) {
        if (c < '0' || c > '9') return fallback;
    }
    return std::string(text);
}

const std::string& DefaultAccessCode() {
    return Current().accessCode;
}

const std::string& ExpectedP0Operand() {
    return Current().p0Operand;
}

void OverrideProtocolSettings(const std::string& accessCode, const std::string& p0Operand) {
    Current() = ProtocolSettings{accessCode, p0Operand};
}

}  // namespace trv4
