#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trv4 {

// The whole text as a 32-bit signed decimal integer (optional leading sign, no blanks).
std::optional<std::int32_t> ParseInt32(std::string_view text);

// Integer value of a text, 0 when it is not a (32-bit signed) integer.
int SerialNumberOf(const std::string& text);
// The serial number as "%3.3d" writes it: at least three digits ("007", "12345", "-005").
std::string SerialText(int serialNumber);

}  // namespace trv4
