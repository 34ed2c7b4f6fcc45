// Utf8ToCp1251 on arbitrary bytes: one byte per character, '?' for what 1251 cannot hold.
#include <algorithm>

#include "FuzzSupport.h"
#include "protocol/Cp1251.h"

using namespace trv4;
using namespace trv4::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = AsText(data, size);
    const std::string bytes = Utf8ToCp1251(text);

    FUZZ_CHECK(bytes.size() <= size);
    FUZZ_CHECK(bytes.size() == Utf8Length(text));
    if (IsValidUtf8(text)) {
        FUZZ_CHECK(bytes.size() == CountCharacters(text));
        // No '?' beyond those of the text: every character was held, so decoding gives it back.
        if (std::count(bytes.begin(), bytes.end(), '?') ==
            std::count(text.begin(), text.end(), '?'))
            FUZZ_CHECK(Cp1251ToUtf8(bytes) == text);
    }
    // ASCII passes through untouched.
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }))
        FUZZ_CHECK(bytes == text);
    return 0;
}
