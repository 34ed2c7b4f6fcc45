/*
 * Turns an access code into the decimal number that stands for it in the log. The characters are
 * reordered, read as a hexadecimal number of at most 32 bits, and all its bits are inverted. An
 * empty code, a character that is no hex digit or too large a value throws AccessCodeFormatError,
 * so callers need a code of the right form.
 */
#include "protocol/AccessCodeMask.h"

#include <array>
#include <cstdint>

namespace trv4 {

namespace {

// result[i] = code[kPermutation[i]] for the first five characters.
constexpr std::array<std::size_t, 5> kPermutation{3, 1, 4, 0, 2};

std::string Permute(const std::string& code) {
    // Too short for the table's indices, which reach 4, so the code is reversed instead: "12"
    // becomes "21".
    if (code.size() < kPermutation.size()) return std::string(code.rbegin(), code.rend());
    std::string result;
    result.reserve(code.size());
    for (std::size_t from : kPermutation) result += code[from];
    result.append(code, kPermutation.size());
    return result;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The messages never quote the code: they may reach a message box or a log.
std::uint32_t ParseHex32(const std::string& text) {
    if (text.empty()) throw AccessCodeFormatError("Код доступа пуст.");
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0) {
            throw AccessCodeFormatError("Код доступа не является шестнадцатеричным числом.");
        }
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Tested after each digit, so the 64-bit value can't overflow however long the text is.
        // The value is limited and not the length: leading zeros are accepted.
        if (value > 0xFFFFFFFFu) throw AccessCodeFormatError("Код доступа слишком длинный.");
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::string MaskAccessCode(const std::string& code) {
    // For "12345" the order 3, 1, 4, 0, 2 gives "42513", which is 271635 in decimal; its
    // complement prints as 4294695660.
    const std::uint32_t value = ParseHex32(Permute(code));
    return std::to_string(static_cast<std::uint32_t>(~value));
}

}  // namespace trv4
