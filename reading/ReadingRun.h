#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/CallRecord.h"
#include "output/ResultFiles.h"
#include "reading/ReadingEnd.h"
#include "reading/ReadingRequest.h"
#include "records/ArchiveTable.h"
#include "records/ReadingResult.h"

namespace trv4 {

// A reading of current data: the rows' values (ERROR for a row that failed), how it ended,
// the result files it wrote.
struct CurrentDataReading {
    std::array<std::string, kCurrentDataRows> values;
    ReadingEnd end;
    std::vector<WrittenFile> files;
};

// A reading of one archive: its records (also when it ended early), the count the meter
// announced (-1: not known) and the count that came, how it ended, its files.
struct ArchiveReading {
    int archive = 0;
    ReadingPeriod period;
    ArchiveTable table;
    std::int32_t announced = -1;
    std::size_t received = 0;
    ReadingEnd end;
    std::vector<WrittenFile> files;
    std::string elapsed;     // "hh:mm:ss" the reading took, as its listing tells it
    std::string meterClock;  // the meter's date-time field as this reading read it
};

// What one ReadingEngine::Read came to.
struct ReadingRun {
    std::optional<CurrentDataReading> current;
    std::vector<ArchiveReading> archives;  // in reading order
    std::vector<WrittenFile> files;        // every result file written, in order
    std::vector<CallRecord> calls;         // a modem's calls, in order, each once it was over
    // A stop ended the readings (in one, or between two).
    bool stopped = false;
};

}  // namespace trv4
