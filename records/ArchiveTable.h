#pragma once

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
};

// The texts of the abnormal situations that an hourly record reports (fields 8 to 12, checked
// in the order and by the rules of CheckAbnormalSituations), without the date column.
// fields[0] is field 1; missing fields count as empty.
std::vector<std::string> AbnormalSituationTexts(const std::vector<std::string>& fields,
                                                const StatusTables& tables);

}  // namespace trv4
