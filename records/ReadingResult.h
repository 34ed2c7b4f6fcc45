#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "records/ArchiveTable.h"

namespace trv4 {

inline constexpr int kCurrentDataRows = 7;  // captions: kCurrentDataCaptions

// What the readings found: the result files are written from it, and the window and the
// console show it as it grows. Owned by the reading context; main thread only.
struct ReadingResult {
    // The current-data values in the rows' order; kept until the next current-data reading.
    std::array<std::string, kCurrentDataRows> values;
    // The archive listing, line by line as its result file holds it; emptied as every
    // reading starts.
    std::vector<std::string> listing;
    // The records of the archive reading that ran last (also when it ended early); nothing
    // before the first archive reading.
    std::optional<ArchiveTable> archive;
};

}  // namespace trv4
