/*
 * Makes printable ASCII of arbitrary bytes, each becoming one, two or four characters.
 */
#include "poll/callin/EscapedBytes.h"

namespace trv4::poll {

std::string EscapedBytes(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            // Doubled to keep the two apart: a line feed gives \x0A, the four characters \x0A give
            // \\x0A.
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        }
    }
    return out;
}

}  // namespace trv4::poll
