// Every 1251 byte string decodes to UTF-8 and encodes back unchanged.
#include "FuzzSupport.h"
#include "protocol/Cp1251.h"

using namespace trv4;
using namespace trv4::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = AsText(data, size);
    const std::string text = Cp1251ToUtf8(bytes);

    FUZZ_CHECK(IsValidUtf8(text));
    FUZZ_CHECK(CountCharacters(text) == size);
    FUZZ_CHECK(Utf8Length(text) == size);
    FUZZ_CHECK(Utf8ToCp1251(text) == bytes);
    return 0;
}
