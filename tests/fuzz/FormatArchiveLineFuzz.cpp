// FormatArchiveLine with the three width tables over an arbitrary reply.
#include <algorithm>
#include <span>

#include "FuzzSupport.h"
#include "protocol/Frames.h"
#include "records/ArchiveRecords.h"

using namespace trv4;
using namespace trv4::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(AsText(data, size));
    const std::string reply = ReplyText(raw);
    // What ReplyField renders for every field, rendered once.
    const std::string text = FrameToText(reply);

    for (const std::vector<std::uint8_t>* table :
         {&HourlyColumnWidths, &DailyColumnWidths, &ChangesColumnWidths}) {
        const std::span<const std::uint8_t> widths(*table);
        const std::string line = FormatArchiveLine(raw, widths);

        FUZZ_CHECK(!line.empty() && line.front() == ' ');
        FUZZ_CHECK(IsValidUtf8(line));
        FUZZ_CHECK(!HasControlBytes(line));
        // One blank, then each field right-aligned to its width or whole when longer.
        std::size_t expected = 0;
        std::size_t minimum = 0;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            const std::string field = ExtractField(static_cast<int>(i + 1), text);
            expected += 1 + std::max<std::size_t>(widths[i], CountCharacters(field));
            minimum += 1 + widths[i];
        }
        FUZZ_CHECK(CountCharacters(line) >= minimum);
        FUZZ_CHECK(CountCharacters(line) == expected);
        // Only the reply up to its first zero byte counts.
        FUZZ_CHECK(FormatArchiveLine(reply, widths) == line);
        if (reply.find('(') == std::string::npos) FUZZ_CHECK(line == std::string(minimum, ' '));
    }
    return 0;
}
