/*
 * Folds joined rows into records by comparing each with the last record only, so rows of one key
 * must arrive together or they make separate records.
 */
#include "store/RecordRows.h"

#include "store/StoredText.h"

namespace trv4 {

void AddRecordRow(std::vector<StoredRecord>& records, RecordRow row) {
    if (records.empty() || records.back().time != row.time || records.back().number != row.number) {
        StoredRecord& record = records.emplace_back();
        record.time = std::move(row.time);
        record.number = row.number;
        record.abnormal = SplitSituations(row.abnormal);
    }
    if (row.field) records.back().fields.push_back(std::move(*row.field));
}

}  // namespace trv4
