// Where a reply ends (CompleteReplyLength), against a byte-by-byte reading of the rule written
// here on its own, as the bytes would arrive one at a time.
#include "FuzzSupport.h"
#include "protocol/ReplyEnd.h"

using namespace trv4;

namespace {

// The number of bytes after which a reply arriving byte by byte is first complete; 0: never.
std::size_t FirstCompletePrefix(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t first = data[0];
    if (first == 0x06 || first == 0x15) return 1;
    const bool identification = first == '/';
    const bool frame = first == 0x01 || first == 0x02;
    if (!identification && !frame) return 0;
    bool endSeen = false;  // a frame's ETX or EOT: the next byte is its last
    for (std::size_t i = 1; i < size; ++i) {
        if (frame && endSeen) return i + 1;
        if (frame && (data[i] == 0x03 || data[i] == 0x04)) endSeen = true;
        if (identification && data[i] == '\n' && data[i - 1] == '\r' && i >= 2) return i + 1;
    }
    return 0;
}

std::size_t Length(const std::uint8_t* data, std::size_t size) {
    return CompleteReplyLength({data, size});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t length = Length(data, size);
    FUZZ_CHECK(length <= size);
    FUZZ_CHECK(length == FirstCompletePrefix(data, size));
    if (length > 0) {
        // The read that ends at the reply holds exactly it; one byte less is not yet a reply.
        FUZZ_CHECK(Length(data, length) == length);
        FUZZ_CHECK(Length(data, length - 1) == 0);
    }
    // Bytes arriving in two pieces end the read at the same place.
    const std::size_t cut = size == 0 ? 0 : data[size - 1] % (size + 1);
    const std::size_t early = Length(data, cut);
    FUZZ_CHECK(early == 0 || early == length);
    return 0;
}
