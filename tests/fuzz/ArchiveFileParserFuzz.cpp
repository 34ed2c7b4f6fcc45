// ParseArchiveFile over arbitrary bytes: an error names the file and a line of it; a table
// read back, written again the way the program writes it, reads back the same.
#include <algorithm>
#include <variant>

#include "FuzzSupport.h"
#include "output/ArchiveFileParser.h"
#include "output/ResultFiles.h"
#include "protocol/Cp1251.h"
#include "records/ArchiveRecords.h"

using namespace trv4;
using namespace trv4::fuzz;

namespace {

// Parses arbitrary bytes as an archive file and checks whichever result comes back. An error must
// carry a usable line number and reason. A parsed table must have a consistent shape and survive a
// round trip: Written turns it back into file bytes, and a second parse must give equal contents.
// These heading lines are indexed by the table's archive number, 0 to 3.
const char* const kNameLines[4] = {"Месячный почасовой архив.", "Месячный посуточный архив.",
                                   "Годовой помесячный архив", "Архив изменений параметров."};

// The file FinishRead would write for this table (code page 1251, CR LF).
std::string Written(const ArchiveFile& file) {
    const auto& widths = ArchiveColumnWidths(file.table.archive);
    std::vector<std::string> lines = {"Счётчик ТРВ4, №" + SerialText(file.serialNumber) + ".",
                                      kNameLines[file.table.archive], "Все записи архива."};
    // Names and units may be absent. Writing an empty line for them would change the layout the
    // second parse sees, so they are left out.
    if (!file.table.names.empty()) lines.push_back(AlignedArchiveLine(file.table.names, widths));
    if (!file.table.units.empty()) lines.push_back(AlignedArchiveLine(file.table.units, widths));
    for (const auto& record : file.table.records)
        lines.push_back(AlignedArchiveLine(record, widths));
    // Any fixed date will do, since the round trip compares only the serial number and the table.
    lines.push_back("Дата считывания: 15.12.2026 14:00:00.");
    std::string bytes;
    for (const auto& line : lines) bytes += Utf8ToCp1251(line) + "\r\n";
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = AsText(data, size);
    const ArchiveFileResult result = ParseArchiveFile(bytes, "fuzz.txt");

    if (const auto* error = std::get_if<ArchiveFileError>(&result)) {
        const std::size_t lines =
            static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
        FUZZ_CHECK(error->line >= 1 && error->line <= lines + 1);
        FUZZ_CHECK(!error->reason.empty());
        FUZZ_CHECK(IsValidUtf8(error->Text()));
        FUZZ_CHECK(error->Text().starts_with("Файл «fuzz.txt», строка "));
        return 0;
    }

    const ArchiveFile& file = std::get<ArchiveFile>(result);
    const ArchiveTable& table = file.table;
    // This range has to hold before the number picks the column widths here and the heading in
    // Written.
    FUZZ_CHECK(table.archive >= 0 && table.archive <= 3);
    const std::size_t columns = ArchiveColumnWidths(table.archive).size();
    FUZZ_CHECK(table.names.empty() || table.names.size() == columns);
    FUZZ_CHECK(table.units.empty() || table.units.size() == columns);
    // Records without a units line are not a valid result; names or units alone are.
    FUZZ_CHECK(table.records.empty() || !table.units.empty());
    for (const auto& record : table.records) {
        FUZZ_CHECK(record.size() == columns);
        for (const auto& field : record) {
            FUZZ_CHECK(IsValidUtf8(field));
            // A CR or LF kept inside a field would split its line when the table is written again.
            FUZZ_CHECK(!HasControlBytes(field));
        }
    }

    const ArchiveFileResult again = ParseArchiveFile(Written(file), "again.txt");
    const auto* reread = std::get_if<ArchiveFile>(&again);
    FUZZ_CHECK(reread != nullptr);
    FUZZ_CHECK(reread->serialNumber == file.serialNumber);
    FUZZ_CHECK(reread->table.archive == table.archive);
    FUZZ_CHECK(reread->table.names == table.names);
    FUZZ_CHECK(reread->table.units == table.units);
    FUZZ_CHECK(reread->table.records == table.records);
    return 0;
}
