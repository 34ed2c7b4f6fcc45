/*
 * Converts strictly between text and 32-bit integers. SerialNumberOf turns a refusal into 0, so a
 * caller that must tell "0" from bad text needs ParseInt32.
 */
#include "records/IntegerText.h"

#include <charconv>
#include <cstdio>

namespace trv4 {

std::optional<std::int32_t> ParseInt32(std::string_view text) {
    // from_chars takes '-' but not '+': one '+' is dropped, and no second sign may follow it.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // ec reports a value beyond 32 bits; a pointer short of the end reveals trailing characters.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int SerialNumberOf(const std::string& text) {
    return ParseInt32(text).value_or(0);
}

std::string SerialText(int serialNumber) {
    // Holds the longest result, "-2147483648" and its terminator, which take 12 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "%3.3d", serialNumber);
    return text;
}

}  // namespace trv4
