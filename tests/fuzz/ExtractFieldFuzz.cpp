// ExtractField with any n, any text and, now and then, other delimiters than the readers' ones.
// Input: n (4 bytes, little-endian), a mode byte, [open, close when the mode is odd], the text.
#include <cstring>

#include "FuzzSupport.h"
#include "protocol/Frames.h"

using namespace trv4;
using namespace trv4::fuzz;

namespace {

// The pairs as the algorithm counts them: the first open character after the previous pair,
// then the first close character at or after it. Equal delimiters only ever make empty fields.
std::string ReferenceField(std::int32_t n, std::string_view text, char open, char close) {
    if (n <= 0 || open == close) return {};
    std::size_t p = 0;
    for (std::int32_t pair = 1;; ++pair) {
        const std::size_t o = text.find(open, p);
        if (o == std::string_view::npos) return {};
        const std::size_t c = text.find(close, o);
        if (c == std::string_view::npos) return {};
        if (pair == n) return std::string(text.substr(o + 1, c - o - 1));
        p = c;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    std::uint32_t raw = 0;
    for (int i = 3; i >= 0; --i) raw = (raw << 8) | data[i];
    std::int32_t n = 0;
    std::memcpy(&n, &raw, sizeof n);
    const std::uint8_t mode = data[4];
    std::string_view rest = AsText(data + 5, size - 5);
    char open = '(';
    char close = ')';
    if ((mode & 1u) != 0) {
        if (rest.size() < 2) return 0;
        open = rest[0];
        close = rest[1];
        rest.remove_prefix(2);
    }
    // Small n most of the time, so that real fields are reached.
    if ((mode & 2u) == 0) n = static_cast<std::int32_t>(raw % 16u) - 1;

    const std::string field = ExtractField(n, rest, open, close);

    FUZZ_CHECK(field == ReferenceField(n, rest, open, close));
    if (n <= 0) FUZZ_CHECK(field.empty());
    if (!field.empty()) {
        // Stands between an open and a close character of the text.
        bool framed = false;
        for (std::size_t at = rest.find(field); at != std::string_view::npos && !framed;
             at = rest.find(field, at + 1)) {
            framed = at > 0 && rest[at - 1] == open && at + field.size() < rest.size() &&
                     rest[at + field.size()] == close;
        }
        FUZZ_CHECK(framed);
        FUZZ_CHECK(field.find(close) == std::string::npos);
    }
    return 0;
}
