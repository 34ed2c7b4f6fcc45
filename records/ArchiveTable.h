#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/StatusTables.h"

namespace trv4 {

// One archive's contents as the meter sent them: the column names (its V.2 reply), their
// units (V.3 reply) and every record's fields, in the order read. Filled while an archive is
// read, and when a saved result file is parsed back, so that everything built on records
// (chart, CSV) works from the same values. Texts are UTF-8; a field is what ReplyField gives.
struct ArchiveTable {
    int archive = 0;  // 0 hourly, 1 daily, 2 monthly, 3 parameter changes
    std::vector<std::string> names;
    std::vector<std::string> units;
    std::vector<std::vector<std::string>> records;
    // The number of records the meter announced for the period read; -1 when not known (a
    // parsed file, a reading that failed before the count).
    std::int32_t announced = -1;
};

// A record's date-time field, empty when the record has none.
std::string RecordTime(const std::vector<std::string>& fields, int archive);
// What tells one record of an archive from another: its date-time, and in the parameter
// changes (where two may share a time) its own number, field 1.
std::string RecordIdentity(const std::vector<std::string>& fields, int archive);

// The texts of the abnormal situations that an hourly record reports (fields 8 to 12, checked
// in the order and by the rules of CheckAbnormalSituations), without the date column.
// fields[0] is field 1; missing fields count as empty.
std::vector<std::string> AbnormalSituationTexts(const std::vector<std::string>& fields,
                                                const StatusTables& tables);

}  // namespace trv4
