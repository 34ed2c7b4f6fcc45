// CheckAbnormalSituations on an arbitrary reply taken as an hourly record.
#include <algorithm>

#include "FuzzSupport.h"
#include "records/ArchiveRecords.h"

using namespace trv4;
using namespace trv4::fuzz;

// Feeds arbitrary bytes to CheckAbnormalSituations as one hourly record and compares the outcome
// with a count worked out here from the record's fields. The list starts with one entry, so the
// checks also show that new lines are appended behind it and that the returned number matches the
// growth.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const StatusTables tables;
    const std::string raw(AsText(data, size));

    std::vector<std::string> list{"opening"};
    const int added = CheckAbnormalSituations(raw, tables, list);

    FUZZ_CHECK(added >= 0 && added <= 5);
    FUZZ_CHECK(list.size() == 1 + static_cast<std::size_t>(added));
    FUZZ_CHECK(list.front() == "opening");

    auto field = [&raw](int k) { return ReplyField(raw, k); };
    const std::string system = field(12);
    int expected = 0;
    // Code "00" rules out every line, whatever the flags say. Otherwise "80" adds none itself:
    // "80" with fields 8 and 10 at "1" gives 2.
    if (system != "00") {
        expected = (system != "80") + (field(8) == "1") + (field(9) == "1") + (field(10) == "1") +
                   (field(11) == "1");
    }
    FUZZ_CHECK(added == expected);

    const std::string date = field(7);
    const std::size_t dateColumn = std::max<std::size_t>(19, CountCharacters(date));
    for (std::size_t i = 1; i < list.size(); ++i) {
        const std::string& line = list[i];
        FUZZ_CHECK(IsValidUtf8(line));
        // Padding counts characters, offsets count bytes: a 10-character date is followed by 10
        // blanks, one of 19 or more by a single blank.
        FUZZ_CHECK(line.compare(0, date.size(), date) == 0);
        // The date padded to its column, then one blank before the text.
        const std::size_t blanks = dateColumn - CountCharacters(date) + 1;
        FUZZ_CHECK(line.compare(date.size(), blanks, std::string(blanks, ' ')) == 0);
    }
    return 0;
}
