#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/MeterReading.h"

namespace trv4 {

// One row of archive_records joined with one of its record_values (none for a record without
// fields), as the stores read them back ordered by key and field position.
struct RecordRow {
    std::string time;
    long long number = 0;
    std::string abnormal;  // as kept: the situations joined (JoinedSituations)
    std::optional<std::string> field;
};

// Adds a row to records: a record of its own when its key (time, number) differs from the last
// record's, else one more field of that record.
void AddRecordRow(std::vector<StoredRecord>& records, RecordRow row);

}  // namespace trv4
