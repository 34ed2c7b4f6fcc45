#include "link/DialSettings.h"

#include <algorithm>

namespace trv4 {

bool IsDialNumber(std::string_view number) {
    constexpr std::size_t kLongest = 40;
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty() || number.size() > kLongest) return false;
    return std::all_of(number.begin(), number.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == ',';
    });
}

}  // namespace trv4
