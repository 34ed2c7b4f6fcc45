// The record count: field 1 of the count reply read as a 32-bit decimal integer.
#include <limits>
#include <optional>

#include "FuzzSupport.h"
#include "records/ArchiveRecords.h"
#include "records/IntegerText.h"

using namespace trv4;
using namespace trv4::fuzz;

namespace {

// One optional sign, then decimal digits only, within the 32-bit range.
std::optional<std::int32_t> ReferenceInt32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(AsText(data, size));

    const std::string count = ReplyField(raw, 1);
    FUZZ_CHECK(ParseInt32(count) == ReferenceInt32(count));
    // Any text at all, also with zero bytes and 1251 letters.
    FUZZ_CHECK(ParseInt32(raw) == ReferenceInt32(raw));
    return 0;
}
