/*
 * Lays an archive table out as rows of strings, with the number of column names setting the width
 * of each row.
 */
#include "output/ArchiveCsvRows.h"

#include "records/ArchiveKinds.h"

namespace trv4 {

const char* const kAbnormalSituationsColumn = "Нештатные ситуации";

std::vector<std::vector<std::string>> ArchiveCsvRows(const ArchiveTable& table,
                                                     const StatusTables& tables) {
    std::vector<std::vector<std::string>> rows;
    if (table.names.empty()) return rows;
    const bool hourly = table.archive == kHourlyArchive;

    std::vector<std::string> header;
    for (std::size_t i = 0; i < table.names.size(); ++i) {
        // The units may be fewer than the names: a column past their end is treated as having an
        // empty unit.
        const std::string unit = i < table.units.size() ? table.units[i] : std::string();
        header.push_back(unit.empty() ? table.names[i] : table.names[i] + ", " + unit);
    }
    if (hourly) header.push_back(kAbnormalSituationsColumn);
    rows.push_back(std::move(header));

    for (const auto& record : table.records) {
        std::vector<std::string> row = record;
        // Pads a short record with empty fields and cuts a long one, so that the situations text
        // pushed below lands under its own header.
        row.resize(table.names.size());
        if (hourly) {
            std::string situations;
            for (const std::string& text : AbnormalSituationTexts(record, tables)) {
                if (!situations.empty()) situations += "; ";
                situations += text;
            }
            row.push_back(std::move(situations));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace trv4
