/*
 * Scans the text by hand before converting it, because from_chars alone would also take exponents,
 * "inf" and "nan".
 */
#include "store/FieldNumber.h"

#include <charconv>

namespace trv4 {

std::optional<double> NumberOfField(const std::string& text) {
    // Only the plain decimal forms a meter writes: no blanks, exponents, "inf" or hex.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const std::size_t digitsStart = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // Digits on either side of the point suffice: "5." and ".5" pass, "-" and "." do not.
    bool any = i > digitsStart;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fractionStart = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        any = any || i > fractionStart;
    }
    if (!any || i != text.size()) return std::nullopt;
    // from_chars takes a minus but no plus, so a plus is skipped.
    const std::size_t from = text[0] == '+' ? 1 : 0;
    double value = 0;
    const auto result = std::from_chars(text.data() + from, text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace trv4
