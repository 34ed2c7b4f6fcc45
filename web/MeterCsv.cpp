/*
 * Makes the CSV text of one meter's archive or, for the word "current", of its current values.
 * MeterCsv settles the meter first and the archive word second, throwing NotFound for either, and
 * returns an empty text when nothing is stored. Archives go through the poll export's rows, while
 * CurrentCsv builds its own table from single samples.
 */
#include <algorithm>
#include <map>

#include "output/CsvFile.h"
#include "poll/ArchiveExport.h"
#include "records/ArchiveKinds.h"
#include "web/ConsoleQueries.h"
#include "web/Pages.h"
#include "web/TimeText.h"

namespace trv4::web {
namespace {

// The current values of every run that read them: the run's end (local time) and one column
// per caption, in the order the meter sent them.
std::string CurrentCsv(SqlSource& db, const MeterInfo& meter) {
    const auto samples = QueryCurrentValues(db, meter, 1'000'000);
    std::vector<std::string> captions;
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> runs;
    for (const CurrentSample& sample : samples) {
        // A new row starts when the end time differs from the last row's, so the samples of one
        // run must come next to each other.
        if (runs.empty() || runs.back().first != sample.ended) runs.push_back({sample.ended, {}});
        // Columns are gathered over all runs in order of first appearance, which is why the rows
        // are built only after this loop; a run without a caption gets an empty cell.
        if (std::find(captions.begin(), captions.end(), sample.caption) == captions.end())
            captions.push_back(sample.caption);
        runs.back().second[sample.caption] = sample.text;
    }
    if (runs.empty()) return "";
    std::vector<CsvRow> rows;
    CsvRow header{"Время"};
    header.insert(header.end(), captions.begin(), captions.end());
    rows.push_back(header);
    for (const auto& [ended, values] : runs) {
        // The first 19 characters reach down to the second, as in YYYY-MM-DD HH:MM:SS; whatever
        // follows is cut off.
        CsvRow row{LocalFromUtc(ended.substr(0, 19))};
        for (const std::string& caption : captions) {
            const auto found = values.find(caption);
            row.push_back(found != values.end() ? found->second : "");
        }
        rows.push_back(std::move(row));
    }
    return CsvText(rows);
}

}  // namespace

std::string MeterCsv(SqlSource& db, int serial, const std::string& archive) {
    const auto meter = QueryMeter(db, serial);
    if (!meter) throw NotFound("Счётчик не найден");
    // Taken before ArchiveOfWord, since current values are read by a query of their own and not by
    // archive number.
    if (archive == "current") return CurrentCsv(db, *meter);
    const auto number = ArchiveOfWord(archive);
    if (!number) throw NotFound("Нет такого архива: " + archive);
    const StoredArchive stored = QueryArchive(db, *meter, *number, "", "");
    // trv4-poll export writes nothing for an archive without records.
    if (stored.records.empty()) return "";
    return CsvText(poll::ExportCsvRows(stored));
}

}  // namespace trv4::web
