#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace trv4 {

// The whole text as a 32-bit signed decimal integer (optional leading sign, no blanks).
std::optional<std::int32_t> ParseInt32(std::string_view text);

}  // namespace trv4
