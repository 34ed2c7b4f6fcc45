#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/ComPort.h"
#include "output/DateFormats.h"
#include "records/ArchiveTable.h"
#include "records/StatusTables.h"

namespace trv4 {

// State the main window keeps for the readings (AccessCode and StopRequested live with the
// exchange engine). Main thread only.
struct ReadingContext {
    std::unique_ptr<TComPort> ComPort;  // exists only while a reading runs
    std::string DerivedAccessCode;
    std::string RangeFrom;  // both empty: the whole archive
    std::string RangeTo;
    StatusTables Tables;
    DateTimeFormats Formats = LocaleDateTimeFormats();
    std::string WorkingFolder = ".";  // TXT/ lies below it
    // Where network ports that connected are remembered for the port list; empty: nowhere.
    std::filesystem::path RecentAddressesFile;
    // The records of the archive reading that ran last (also when it ended early); nothing
    // before the first archive reading.
    std::optional<ArchiveTable> LastArchive;
    // After a reading the user stopped, send the break so the meter ends its session at once;
    // the window leaves the session to end by itself.
    bool BreakAfterStop = false;
    // Paths of the result files written, in order (appended, never cleared by the readers).
    std::vector<std::string> WrittenFiles;
};

}  // namespace trv4
