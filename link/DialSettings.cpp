/*
 * Judges modem texts by their form alone, without touching a device: two checks accept or reject a
 * whole string, and the third searches an init string, spaces removed and letters raised, for its
 * last &D.
 */
#include "link/DialSettings.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace trv4 {

bool IsDialNumber(const std::string& number) {
    static const std::regex form(R"(\+?[0-9*#,]{1,40})");
    return std::regex_match(number, form);
}

bool IsModemCommand(const std::string& text) {
    if (text.empty() || text.size() > 80) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

bool InitSetsDtrHangUp(const std::string& init) {
    std::string upper;
    for (const char c : init)
        if (c != ' ') upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The last &D in the line is the one that holds; "&D2" and "&D02" alike.
    const std::size_t at = upper.rfind("&D");
    if (at == std::string::npos) return false;
    std::size_t digit = at + 2;
    while (digit < upper.size() && upper[digit] == '0') ++digit;
    // The value must be exactly 2: "&D0" runs out of digits and "&D20" has one more, so both give
    // false.
    return digit < upper.size() && upper[digit] == '2' &&
           (digit + 1 == upper.size() ||
            !std::isdigit(static_cast<unsigned char>(upper[digit + 1])));
}

}  // namespace trv4
