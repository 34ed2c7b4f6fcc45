// Two readings in one process at once, each on its own port and thread with its own exchange
// and context: each must leave exactly the files and log lines it leaves when run alone.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/QueuedLogFile.h"
#include "common/ResultFileBytes.h"
#include "common/TempFolder.h"
#include "protocol/ExchangeLog.h"
#include "reading/ReadingTestSupport.h"
#include "reading/StartCommand.h"
#include "sim/SimMeter.h"

namespace trv4::test {
namespace {

namespace fs = std::filesystem;

// The window without widgets, its exchange log stored in the working folder's log file as
// trv4-read stores it.
class LoggingWindow : public FakeWindow {
public:
    explicit LoggingWindow(const fs::path& logFile)
        : logFile_(logFile.string(),
                   [this](const std::string& text) { logErrors.push_back(text); }) {}
    LogSink* LogWindow() override { return &logFile_; }
    void FlushLog() { logFile_.Flush(); }

    std::vector<std::string> logErrors;

private:
    cli::QueuedLogFile logFile_;
};

struct MeterOnPort {
    std::string serial;
    int year = 0;
    sim::SimMeter* meter = nullptr;
};

// Every file the reading left in its working folder, by name with the moment masked, the
// content with the reading date and the log stamps masked.
using FolderSnapshot = std::map<std::string, std::string>;

FolderSnapshot Snapshot(const fs::path& folder) {
    static const std::regex moment(R"(_\d{6}_\d{6}\.)");
    static const std::regex logStamp(R"(\d\d:\d\d:\d{4} \d\d:\d\d:\d\d\.\d{3} )");
    // The meter's own clock (step 5), with the block check that follows it in the log.
    static const std::regex loggedClock(R"(1:400\.0\([^)]*\)<ETX>[^\r]*\r)");
    static const std::regex shownClock(R"(\d{4}-\d\d-\d\d,\d\d:\d\d:\d\d\r)");
    FolderSnapshot snapshot;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = std::regex_replace(
            fs::relative(entry.path(), folder).generic_string(), moment, "_<moment>.");
        std::string bytes = ReadBytes(entry.path());
        if (name == kLogFileName) {
            bytes = std::regex_replace(bytes, logStamp, "<stamp> ");
            bytes = std::regex_replace(bytes, loggedClock, "1:400.0(<clock>)\r");
        } else {
            bytes = MaskReadingDate(bytes);
            if (name.find("_curr_") != std::string::npos)
                bytes = std::regex_replace(bytes, shownClock, "<clock>\r");
        }
        snapshot[name] = bytes;
    }
    return snapshot;
}

// As the Start command runs them: current data, then the hourly archive whole, in a fresh
// working folder with its own exchange.
FolderSnapshot ReadMeter(const MeterOnPort& target) {
    TempFolder folder{"trv4-parallel"};
    fs::create_directory(folder.path() / "TXT");
    LoggingWindow window(folder.path() / kLogFileName);
    window.serialNumber = target.serial;
    window.portName = target.meter->DevicePath();
    ReadingContext context;
    context.WorkingFolder = folder.path().string();
    context.Formats = DateTimeFormats{"%d.%m.%Y", "%H:%M:%S"};
    context.Exchange.ProcessMessagesHook = [&window] { window.FlushLog(); };
    const auto meter = CheckMeterIdentity(target.serial, std::to_string(target.year), 9999);
    EXPECT_TRUE(meter.has_value());
    if (!meter) return {};
    PrepareAccessCodes(context, *meter);
    ReadingProcedures procedures(window, context);

    window.page = 0;
    EXPECT_EQ(procedures.ReadCurrentData(), ReadingOutcome::Completed);
    window.page = 1;
    window.archiveIndex = 0;
    EXPECT_EQ(procedures.ReadHourlyArchive(), ReadingOutcome::Completed);
    window.FlushLog();
    EXPECT_TRUE(window.errors.empty());
    EXPECT_TRUE(window.logErrors.empty());
    EXPECT_EQ(context.WrittenFiles.size(), 3u);  // current data, hourly archive, its report
    return Snapshot(folder.path());
}

sim::MeterConfig Meter(std::size_t hourlyRecords, std::uint32_t seed,
                       std::vector<std::string> acceptedCodes) {
    sim::MeterConfig config;
    config.lineSpeed = 0;  // unpaced: a busy machine cannot split a reply in two
    config.seed = seed;
    config.recordCounts = {hourlyRecords, 2, 2, 2};
    config.abnormalShare = 0.5;
    config.archiveEnd = "2026-12-15,13:00:00";
    config.acceptedCodes = std::move(acceptedCodes);
    return config;
}

TEST(ParallelReadingsTest, TwoMetersReadAtOnceLeaveWhatEachLeavesAlone) {
    // The second meter takes only its derived code: the two sessions' codes must not mix.
    sim::SimMeter first(Meter(3, 1, {}));
    sim::SimMeter second(Meter(5, 2, {DerivedCode(8, 2021)}));
    const MeterOnPort a{"7", 2020, &first};
    const MeterOnPort b{"8", 2021, &second};

    const FolderSnapshot aloneA = ReadMeter(a);
    const FolderSnapshot aloneB = ReadMeter(b);
    ASSERT_EQ(aloneA.size(), 4u);  // three result files and the log
    ASSERT_EQ(aloneB.size(), 4u);
    ASSERT_NE(aloneA, aloneB);

    FolderSnapshot togetherA, togetherB;
    std::thread threadA([&] { togetherA = ReadMeter(a); });
    std::thread threadB([&] { togetherB = ReadMeter(b); });
    threadA.join();
    threadB.join();

    for (const auto& [together, alone] : {std::pair{&togetherA, &aloneA}, {&togetherB, &aloneB}}) {
        ASSERT_EQ(together->size(), alone->size());
        for (const auto& [name, bytes] : *alone) {
            SCOPED_TRACE(name);
            ASSERT_EQ(together->count(name), 1u);
            EXPECT_EQ(together->at(name), bytes);
        }
    }
}

}  // namespace
}  // namespace trv4::test
