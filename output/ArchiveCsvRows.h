#pragma once

#include <string>
#include <vector>

#include "records/ArchiveTable.h"
#include "records/StatusTables.h"

namespace trv4 {

// The header of the hourly archive's extra CSV column.
extern const char* const kAbnormalSituationsColumn;

// An archive for a spreadsheet: a header row of the meter's column names with their units
// ("Vр, м3"; the name alone when the unit is empty), then one row per record with its fields
// as the meter sent them. The hourly archive gets a last column with the record's
// abnormal-situation texts joined by "; ". No rows when the archive's header was never read.
std::vector<std::vector<std::string>> ArchiveCsvRows(const ArchiveTable& table,
                                                     const StatusTables& tables);

}  // namespace trv4
