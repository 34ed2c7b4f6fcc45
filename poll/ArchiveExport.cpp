#include "poll/ArchiveExport.h"

#include "output/ArchiveCsvRows.h"
#include "records/ArchiveTable.h"
#include "records/StatusTables.h"

namespace trv4::poll {

std::vector<CsvRow> ExportCsvRows(const StoredArchive& stored) {
    ArchiveTable table;
    table.archive = stored.archive;
    table.names = stored.names;
    table.units = stored.units;
    for (const StoredRecord& record : stored.records) table.records.push_back(record.fields);
    return ArchiveCsvRows(table, StatusTables{});
}

}  // namespace trv4::poll
