// FrameToText over arbitrary meter bytes.
#include <algorithm>

#include "FuzzSupport.h"
#include "protocol/Cp1251.h"
#include "protocol/Frames.h"

using namespace trv4;
using namespace trv4::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = AsText(data, size);
    const std::string text = FrameToText(bytes);

    FUZZ_CHECK(IsValidUtf8(text));
    FUZZ_CHECK(!HasControlBytes(text));
    FUZZ_CHECK(CountCharacters(text) >= size);
    // Markers hold no parentheses and no 1251 byte decodes to one, so fields keep their places.
    FUZZ_CHECK(std::count(text.begin(), text.end(), '(') ==
               std::count(bytes.begin(), bytes.end(), '('));
    FUZZ_CHECK(std::count(text.begin(), text.end(), ')') ==
               std::count(bytes.begin(), bytes.end(), ')'));
    // Without control bytes the rendering is plain 1251 decoding.
    if (!HasControlBytes(bytes)) FUZZ_CHECK(Utf8ToCp1251(text) == bytes);
    return 0;
}
