/*
 * Turns one pattern into the list of numbered identifiers. CallInIds has ParseConversion split the
 * pattern once into the text around the number and its padding, then builds an identifier for each
 * number from those pieces. A count of zero gives an empty list, though a bad pattern still
 * throws.
 */
#include "sim/CallInIds.h"

#include <algorithm>

namespace trv4::sim {
namespace {

constexpr std::size_t kLongestId = 64;

// Where the number goes: the text before and after the conversion ("%%" read as "%"), and how
// it is padded; without a conversion all the text is before it.
struct NumberSlot {
    std::string before;
    std::string after;
    std::size_t width = 0;
    bool zeros = false;
    bool found = false;
};

NumberSlot ParseConversion(const std::string& pattern) {
    NumberSlot slot;
    // Plain text goes to before until a conversion is read, then to after.
    std::string* text = &slot.before;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            *text += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            *text += '%';
            ++i;
            continue;
        }
        if (slot.found)
            throw CallInIdPatternError("--id holds more than one %d: \"" + pattern + "\"");
        std::size_t at = i + 1;
        if (at < pattern.size() && pattern[at] == '0') {
            slot.zeros = true;
            ++at;
        }
        std::size_t width = 0;
        // The bound on width stops the loop soon after it passes 64, so a long run of digits
        // cannot overflow: "%1000d" stops at 100 and is refused below.
        while (at < pattern.size() && pattern[at] >= '0' && pattern[at] <= '9' &&
               width <= kLongestId)
            width = width * 10 + static_cast<std::size_t>(pattern[at++] - '0');
        if (at >= pattern.size() || pattern[at] != 'd' || width > kLongestId)
            throw CallInIdPatternError(
                "--id takes %d, %Nd or %0Nd for the number (%% for a percent sign), not \"" +
                pattern + "\"");
        slot.width = width;
        slot.found = true;
        text = &slot.after;
        // Leaves i on the d, which the loop's own increment then steps over.
        i = at;
    }
    return slot;
}

std::string Padded(std::size_t number, std::size_t width, char fill) {
    std::string digits = std::to_string(number);
    if (digits.size() < width) digits.insert(0, width - digits.size(), fill);
    return digits;
}

}  // namespace

std::vector<std::string> CallInIds(const std::string& pattern, std::size_t count) {
    NumberSlot slot = ParseConversion(pattern);
    if (!slot.found) {
        // The width comes from the largest number, so all identifiers have the same length: a
        // count of 12000 gives five digits, "M00001" to "M12000".
        slot.width = std::max<std::size_t>(4, std::to_string(count).size());
        slot.zeros = true;
    }
    std::vector<std::string> ids;
    ids.reserve(count);
    for (std::size_t n = 1; n <= count; ++n) {
        std::string id = slot.before + Padded(n, slot.width, slot.zeros ? '0' : ' ') + slot.after;
        // The number adds at least one digit, so only the upper length needs checking.
        if (id.size() > kLongestId || id.find_first_of("\r\n") != std::string::npos)
            throw CallInIdPatternError("--id makes \"" + id +
                                       "\", which is not 1 to 64 bytes on one line");
        ids.push_back(std::move(id));
    }
    return ids;
}

}  // namespace trv4::sim
