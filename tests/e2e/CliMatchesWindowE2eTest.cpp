// trv4-read writes what the window writes: the same meter read by the window and by the
// command-line reader gives the same result files and the same log lines, byte for byte, but
// for the moments in them (file names, reading dates, elapsed times, log stamps).

#include "E2eFixture.h"
#include "common/ChildProcess.h"

namespace trv4::test {
namespace {

struct SameReading {
    const char* name;
    int page;
    int archive;  // -1: all four
    bool period;  // 2026-12-15 10:00 to 12:59, else the whole archive
    std::vector<std::string> cliArgs;
    std::vector<const char*> suffixes;
};

void PrintTo(const SameReading& c, std::ostream* os) {
    *os << c.name;
}

// The moments a file holds: the reading date and elapsed times "(hh:mm:ss)".
std::string WithoutMoments(const std::string& bytes) {
    static const std::regex date(sim::ToCp1251("Дата считывания: ") + R"([^\r]*\.\r\n)");
    static const std::regex elapsed(R"(\(\d\d:\d\d:\d\d\))");
    const std::string undated =
        std::regex_replace(bytes, date, sim::ToCp1251("Дата считывания: <date>.\r\n"));
    return std::regex_replace(undated, elapsed, "(<elapsed>)");
}

// Log lines without their date and time stamps ("dd:mm:yyyy hh:nn:ss.zzz ").
std::vector<std::string> LogLinesWithoutStamps(const std::string& bytes) {
    std::vector<std::string> lines;
    for (const std::string& line : Split(bytes, '\r')) {
        EXPECT_TRUE(
            std::regex_search(line, std::regex(R"(^\d\d:\d\d:\d{4} \d\d:\d\d:\d\d\.\d{3} )")))
            << line;
        lines.push_back(line.size() > 24 ? line.substr(24) : line);
    }
    return lines;
}

std::filesystem::path OnlyFile(const std::filesystem::path& folder, const std::string& suffix) {
    std::vector<std::filesystem::path> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        if (entry.path().filename().string().starts_with("007" + suffix + "_"))
            found.push_back(entry.path());
    }
    EXPECT_EQ(found.size(), 1u) << folder << " " << suffix;
    return found.empty() ? std::filesystem::path() : found.front();
}

class CliMatchesWindowTest : public E2eTest, public ::testing::WithParamInterface<SameReading> {};

TEST_P(CliMatchesWindowTest, FilesAndLogLinesAreTheSame) {
    const SameReading& c = GetParam();
    sim::MeterConfig config = SmallMeter();
    config.abnormalShare = 0.5;  // the report has situations to list
    sim::SimMeter& meter = Meter(config);
    meter.SetValue("1:400.0", {"2026-12-15,13:30:00"});  // the meter's clock stands still

    MainWindow& w = Prepared(c.page);
    if (c.page == 1) {
        if (c.archive < 0) {
            QTest::mouseClick(w.allArchivesCheck, Qt::LeftButton);
        } else {
            w.archiveCombo->setCurrentIndex(c.archive);
            w.wholeArchiveCheck->setChecked(!c.period);
            w.fromDateEdit->setDate(QDate(2026, 12, 15));
            w.fromTimeEdit->setTime(QTime(10, 0));
            w.toDateEdit->setDate(QDate(2026, 12, 15));
            w.toTimeEdit->setTime(QTime(12, 59));
        }
    }
    ClickStart(w);
    ASSERT_TRUE(errors.empty());

    TempFolder cliFolder("trv4-cli");
    std::vector<std::string> args = {
        "--port", meter.DevicePath(),       "--serial", "7", "--year", "2020",
        "--dir",  cliFolder.path().string()};
    args.insert(args.end(), c.cliArgs.begin(), c.cliArgs.end());
    ChildProcess cli(TRV4_READ_PATH, args);
    ASSERT_EQ(cli.Wait(), 0) << cli.Err();

    const auto cliMeterFolder = cliFolder.path() / "TXT" / "TRV-4_007";
    for (const char* suffix : c.suffixes) {
        SCOPED_TRACE(suffix);
        const std::string windowFile = ReadBytes(OnlyFile(MeterFolder(), suffix));
        ASSERT_FALSE(windowFile.empty());
        EXPECT_EQ(WithoutMoments(ReadBytes(OnlyFile(cliMeterFolder, suffix))),
                  WithoutMoments(windowFile));
    }
    const auto windowLog = LogLinesWithoutStamps(LogFile());
    ASSERT_GT(windowLog.size(), 10u);
    EXPECT_EQ(LogLinesWithoutStamps(ReadBytes(cliFolder.path() / "TRV4_Monitor.log")), windowLog);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, CliMatchesWindowTest,
    ::testing::Values(
        SameReading{"CurrentData", 0, 0, false, {"current"}, {"_curr"}},
        SameReading{"HourlyPeriod",
                    1,
                    0,
                    true,
                    {"--from", "2026-12-15 10:00", "--to", "2026-12-15 12:59", "hourly"},
                    {"_h", "_ae"}},
        SameReading{"AllArchives", 1, -1, false, {"all"}, {"_h", "_ae", "_d", "_m", "_c"}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace trv4::test
