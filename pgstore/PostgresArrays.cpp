/*
 * Turns lists into PostgreSQL array text in list order, so that arrays of equal length can be
 * unnested side by side.
 */
#include "pgstore/PostgresArrays.h"

#include <charconv>

namespace trv4 {

std::string TextArray(const std::vector<std::string>& texts) {
    std::string out = "{";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ',';
        out += '"';
        for (char c : texts[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

std::string NumberArray(const std::vector<std::optional<double>>& numbers) {
    std::string out = "{";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) out += ',';
        if (!numbers[i]) {
            out += "NULL";
            continue;
        }
        // The shortest form of a double needs at most 24 characters, so the buffer is large
        // enough; to_chars writes no terminator, hence the append up to result.ptr.
        char text[32];
        // Shortest text that reads back as the same double.
        const auto result = std::to_chars(text, text + sizeof text, *numbers[i]);
        out.append(text, result.ptr);
    }
    return out + "}";
}

}  // namespace trv4
