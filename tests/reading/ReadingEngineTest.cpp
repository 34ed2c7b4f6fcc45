#include <algorithm>
#include <fstream>
#include <mutex>
#include <tuple>

#include "ReadingTestSupport.h"
#include "protocol/Cp1251.h"
#include "protocol/ExchangeLog.h"
#include "protocol/Frames.h"
#include "reading/ReadingEngine.h"
#include "records/ArchiveKinds.h"

namespace trv4::test {
namespace {

// Records what the engine tells, the log lines from every thread included.
class RecordingObserver : public ReadingObserver {
public:
    std::vector<std::optional<int>> begun;
    std::vector<std::tuple<int, int, int>> progress;  // archive, read, total
    std::vector<std::string> listing;
    std::vector<std::string> failures;
    std::vector<std::string> warnings;
    std::vector<int> archivesRead;
    std::vector<std::vector<std::string>> listingsRead;  // the listing as each archive ended
    int currentReads = 0;
    int asks = 0;
    std::optional<std::string> typedCode;
    std::function<void(int read)> onRecord;

    void ReadingBegins(std::optional<int> archive) override { begun.push_back(archive); }
    void CurrentDataRead(const CurrentDataReading&) override { ++currentReads; }
    void ArchiveRead(const ArchiveReading& reading) override {
        archivesRead.push_back(reading.archive);
        listingsRead.push_back(listing);
    }
    void ListingCleared() override { listing.clear(); }
    void ListingLine(const std::string& line) override { listing.push_back(line); }
    void ArchiveProgress(int archive, int read, int total) override {
        progress.emplace_back(archive, read, total);
        if (onRecord) onRecord(read);
    }
    void Failure(const std::string& text) override { failures.push_back(text); }
    void Warning(const std::string& text) override { warnings.push_back(text); }
    std::optional<std::string> AccessCodeAsked() override {
        ++asks;
        return typedCode;
    }
    void LogLine(const std::string& line) override {
        std::lock_guard lock(mutex_);
        logLines_.push_back(line);
    }
    std::vector<std::string> LogLines() const {
        std::lock_guard lock(mutex_);
        return logLines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> logLines_;
};

// The engine against a simulated meter on a pseudo-terminal, in a fresh result folder.
class ReadingEngineTest : public ::testing::Test {
protected:
    sim::SimMeter& StartMeter(sim::MeterConfig config) {
        config.lineSpeed = 0;
        config.abnormalShare = 0;
        config.archiveEnd = "2026-12-15,13:00:00";
        meter = std::make_unique<sim::SimMeter>(std::move(config));
        return *meter;
    }
    ReadingRequest Request() const {
        ReadingRequest request;
        request.port = meter->DevicePath();
        request.meter = {7, 2020};
        request.resultFolder = folder.path().string();
        return request;
    }
    std::vector<std::string> LogFileLines() const {
        std::ifstream file(folder.path() / kLogFileName, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line, '\r');) lines.push_back(line);
        return lines;
    }
    static bool Contains(const std::vector<std::string>& lines, const std::string& wanted) {
        return std::find(lines.begin(), lines.end(), wanted) != lines.end();
    }

    TempFolder folder{"trv4-engine"};
    std::unique_ptr<sim::SimMeter> meter;
    RecordingObserver observer;
    ReadingEngine engine{&observer};
};

// Current data, then two archives each over its own period: each reading typed with its counts,
// files and end, progress after every record, and every log line the file keeps seen first by the
// observer.
TEST_F(ReadingEngineTest, CurrentDataAndArchivesEachOverItsPeriod) {
    sim::MeterConfig config;
    config.recordCounts = {6, 4, 2, 2};
    auto& sim = StartMeter(config);
    ReadingRequest request = Request();
    request.readCurrent = true;
    request.archives = {kHourlyArchive, kMonthlyArchive};
    // The hourly archive over three hours, the monthly one whole.
    request.periodOf = [](int archive) {
        return archive == kHourlyArchive
                   ? ReadingPeriod{"2026-12-15,11:00:00", "2026-12-15,13:00:00"}
                   : ReadingPeriod{};
    };

    const ReadingRun run = engine.Read(request);

    ASSERT_TRUE(run.current);
    EXPECT_EQ(run.current->end.kind, ReadingEndKind::Completed);
    EXPECT_EQ(run.current->end.statusText, "Чтение текущих данных завершено.");
    EXPECT_EQ(std::count(run.current->values.begin(), run.current->values.end(), "ERROR"), 0);
    EXPECT_FALSE(run.current->values[0].empty());
    ASSERT_EQ(run.current->files.size(), 1u);

    const auto kinds = Describe(sim.Requests());
    ASSERT_EQ(run.archives.size(), 2u);
    const ArchiveReading& hourly = run.archives[0];
    EXPECT_EQ(hourly.archive, kHourlyArchive);
    EXPECT_EQ(hourly.end.kind, ReadingEndKind::Completed);
    EXPECT_EQ(hourly.end.failedStep, std::nullopt);
    EXPECT_EQ(hourly.end.statusText, "Чтение месячного почасового архива завершено.");
    EXPECT_EQ(hourly.announced, 3);  // 11:00, 12:00 and 13:00
    EXPECT_EQ(hourly.received, 3u);
    EXPECT_EQ(hourly.table.records.size(), 3u);
    EXPECT_EQ(hourly.period.from, "2026-12-15,11:00:00");
    EXPECT_EQ(hourly.files.size(), 2u);  // the listing and the abnormal-situations report
    EXPECT_EQ(run.archives[1].archive, kMonthlyArchive);
    EXPECT_EQ(run.archives[1].end.kind, ReadingEndKind::Completed);
    EXPECT_EQ(run.archives[1].announced, 2);
    EXPECT_EQ(run.archives[1].received, 2u);
    EXPECT_TRUE(Contains(kinds, "R1 2:V.A(3;;;1)"));
    EXPECT_FALSE(run.stopped);

    EXPECT_TRUE(Contains(kinds, "R1 0:V.A(3;2026-12-15,11:00:00;2026-12-15,13:00:00;1)"));
    EXPECT_EQ(run.files.size(), 4u);
    for (const WrittenFile& file : run.files)
        EXPECT_TRUE(std::filesystem::exists(file.path)) << file.path;

    EXPECT_EQ(observer.begun,
              (std::vector<std::optional<int>>{std::nullopt, kHourlyArchive, kMonthlyArchive}));
    EXPECT_EQ(observer.currentReads, 1);
    EXPECT_EQ(observer.archivesRead, (std::vector<int>{kHourlyArchive, kMonthlyArchive}));
    std::vector<std::tuple<int, int, int>> hourlyProgress;
    for (const auto& step : observer.progress)
        if (std::get<0>(step) == kHourlyArchive) hourlyProgress.push_back(step);
    EXPECT_EQ(hourlyProgress,
              (std::vector<std::tuple<int, int, int>>{{0, 1, 3}, {0, 2, 3}, {0, 3, 3}}));
    EXPECT_TRUE(Contains(observer.listingsRead.at(0),
                         "Период с 2026-12-15,11:00:00 по 2026-12-15,13:00:00."));
    EXPECT_TRUE(observer.failures.empty());

    const std::vector<std::string> seen = observer.LogLines();
    const std::vector<std::string> stored = LogFileLines();
    ASSERT_FALSE(seen.empty());
    ASSERT_EQ(stored.size(), seen.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const std::string posted = seen[i].substr(0, seen[i].find('\0'));
        EXPECT_TRUE(stored[i].ends_with(Utf8ToCp1251(FrameToText(posted)))) << i;
    }
}

// A stop after the second record: the archive ends as stopped with what came, the break is
// sent, and the archive after it is never begun.
TEST_F(ReadingEngineTest, StopEndsTheReadingAsStopped) {
    sim::MeterConfig config;
    config.recordCounts = {10, 4, 2, 2};
    auto& sim = StartMeter(config);
    observer.onRecord = [this](int read) {
        if (read == 2) engine.StopFlag() = true;
    };
    ReadingRequest request = Request();
    request.archives = {kHourlyArchive, kDailyArchive};

    const ReadingRun run = engine.Read(request);

    ASSERT_EQ(run.archives.size(), 1u);
    const ArchiveReading& hourly = run.archives[0];
    EXPECT_EQ(hourly.end.kind, ReadingEndKind::Stopped);
    EXPECT_EQ(hourly.end.statusText, "Чтение месячного почасового архива прервано пользователем.");
    EXPECT_EQ(hourly.announced, 10);
    EXPECT_EQ(hourly.received, 2u);
    EXPECT_TRUE(run.stopped);
    EXPECT_TRUE(observer.failures.empty());
    EXPECT_EQ(observer.begun, (std::vector<std::optional<int>>{kHourlyArchive}));
    EXPECT_TRUE(Contains(observer.listing, "Чтение прервано (" + hourly.elapsed + ")."));
    const auto kinds = Describe(sim.Requests());
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "break"), 2);
}

struct FailedStepCase {
    const char* name;
    int archive;
    sim::FaultKind fault;
    std::string request;  // what the meter answers so every time
    std::uint32_t step;
    std::string text;
};

void PrintTo(const FailedStepCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineFailedStepTest : public ReadingEngineTest,
                             public ::testing::WithParamInterface<FailedStepCase> {};

// A meter that refuses one request or spoils its reply every time: the reading fails at its step,
// with the window's text, and a reading list that ends at a failure asks nothing more.
TEST_P(EngineFailedStepTest, NamesTheStep) {
    const FailedStepCase& c = GetParam();
    sim::MeterConfig config;
    config.recordCounts = {3, 3, 3, 3};
    auto& sim = StartMeter(config);
    sim.InjectFault(FaultOn(c.fault, c.request, -1));
    ReadingRequest request = Request();
    request.archives = {c.archive, kChangesArchive};
    request.endAtFailure = true;
    // A spoilt reply is no reply, as for a store.
    request.blockChecks = BlockCheckRule::Verified;

    const ReadingRun run = engine.Read(request);

    ASSERT_EQ(run.archives.size(), 1u);
    const ReadingEnd& end = run.archives[0].end;
    EXPECT_EQ(end.kind, ReadingEndKind::Failed);
    EXPECT_EQ(end.failedStep, c.step);
    EXPECT_EQ(end.text, c.text);
    EXPECT_EQ(observer.failures, std::vector<std::string>{c.text});
    EXPECT_FALSE(run.stopped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineFailedStepTest,
    ::testing::Values(
        FailedStepCase{"SignOnRefused", kHourlyArchive, sim::FaultKind::Nak, "/?!", 2,
                       "Ошибка установления сеанса связи!"},
        FailedStepCase{"HourlyCountRefused", kHourlyArchive, sim::FaultKind::Nak, "0:V.A(", 14,
                       "Ошибочное число записей месячного почасового архива!"},
        FailedStepCase{"HourlyRecordsSpoilt", kHourlyArchive, sim::FaultKind::WrongCheck, "0:V.0(",
                       15, "Ошибка чтения записей месячного почасового архива!"},
        FailedStepCase{"DailyCountSpoilt", kDailyArchive, sim::FaultKind::WrongCheck, "1:V.A(", 19,
                       "Ошибка чтения числа записей месячного посуточного архива!"}),
    [](const auto& p) { return std::string(p.param.name); });

struct CodeCase {
    const char* name;
    std::optional<std::string> listed;
    std::optional<std::string> typed;
    std::string withheld;
    ReadingEndKind kind;
    std::string text;
    int asks;
};

void PrintTo(const CodeCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineAccessCodeTest : public ReadingEngineTest,
                             public ::testing::WithParamInterface<CodeCase> {};

// A meter that takes neither the default nor the derived code: the listed code, a typed one,
// or none when the connection may not carry one.
TEST_P(EngineAccessCodeTest, ComesFromTheRequestOrThePrompt) {
    const CodeCase& c = GetParam();
    sim::MeterConfig config;
    config.acceptedCodes = {"12345"};
    config.recordCounts = {2, 2, 2, 2};
    StartMeter(config);
    observer.typedCode = c.typed;
    ReadingRequest request = Request();
    request.archives = {kDailyArchive};
    request.accessCode = c.listed;
    request.codeWithheld = c.withheld;

    const ReadingRun run = engine.Read(request);

    ASSERT_EQ(run.archives.size(), 1u);
    EXPECT_EQ(run.archives[0].end.kind, c.kind);
    EXPECT_EQ(run.archives[0].end.text, c.text);
    EXPECT_EQ(observer.asks, c.asks);
    if (c.kind == ReadingEndKind::Completed) {
        EXPECT_EQ(run.archives[0].received, 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineAccessCodeTest,
    ::testing::Values(
        CodeCase{"Listed", "12345", std::nullopt, "", ReadingEndKind::Completed, "", 0},
        CodeCase{"Typed", std::nullopt, "12345", "", ReadingEndKind::Completed, "", 1},
        CodeCase{"NoneTyped", std::nullopt, std::nullopt, "", ReadingEndKind::Failed,
                 "Отмена чтения данных!", 1},
        CodeCase{"Withheld", "12345", std::nullopt, "Код доступа не передаётся.",
                 ReadingEndKind::Failed, "Код доступа не передаётся.", 0}),
    [](const auto& p) { return std::string(p.param.name); });

// The first block without the check mark ends the archive read to its end with none of the
// records announced: incomplete, the counts in its text and in the warning.
TEST_F(ReadingEngineTest, FewerRecordsThanAnnouncedIsIncomplete) {
    sim::MeterConfig config;
    config.recordCounts = {3, 2, 2, 2};
    auto& sim = StartMeter(config);
    sim.SetReply(":V.0(", sim::DataReply("0:V.0(1)(2)"));
    ReadingRequest request = Request();
    request.archives = {kHourlyArchive};

    const ReadingRun run = engine.Read(request);

    ASSERT_EQ(run.archives.size(), 1u);
    const ArchiveReading& hourly = run.archives[0];
    EXPECT_EQ(hourly.end.kind, ReadingEndKind::Incomplete);
    EXPECT_EQ(hourly.end.text, "Получено записей: 0 из 3.");
    EXPECT_EQ(hourly.end.statusText,
              "Чтение месячного почасового архива завершено. Получено записей: 0 из 3.");
    EXPECT_EQ(hourly.announced, 3);
    EXPECT_EQ(hourly.received, 0u);
    EXPECT_EQ(observer.warnings, std::vector<std::string>{"Получено записей: 0 из 3."});
}

}  // namespace
}  // namespace trv4::test
