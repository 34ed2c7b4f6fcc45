/*
 * Drives the monitor window against a simulated meter and checks what an archive reading leaves
 * behind: the memo, the result files, the panels and title, the exchange log and the requests the
 * meter received. Tests set up the meter, choose an archive through ArchivePage or AllArchives,
 * then call ClickStart. Callbacks given to WhileReading look at the window, or act on it, while
 * the reading runs. The expected text is rebuilt by Listing from the simulator's own records, and
 * lines that hold a time are taken from the output after their shape has been checked.
 */
#include "E2eFixture.h"
#include "protocol/Cp1251.h"
#include "protocol/Frames.h"

namespace trv4::test {
namespace {

using sim::ArchiveData;
using sim::ToCp1251;

// Column widths by archive number, which also indexes kNameLines and kSuffixes: 0 hourly, 1 daily,
// 2 monthly, 3 parameter changes. The three tables must keep this order. Each column takes one
// more blank in front, so a daily line is 68 + 7 = 75 bytes long.
const std::vector<int> kWidths[4] = {
    {10, 10, 7, 8, 8, 6, 19, 3, 3, 3, 3, 4},
    {10, 10, 7, 8, 8, 6, 19},
    {10, 10, 7, 8, 8, 6, 19},
    {3, 10, 8, 9, 19, 5, 5},
};
// Kept as UTF-8 like the other literals here; Listing converts them before comparing with file
// bytes.
const char* const kNameLines[4] = {"Месячный почасовой архив.", "Месячный посуточный архив.",
                                   "Годовой помесячный архив",  // the one without a period
                                   "Архив изменений параметров."};
const char* const kSuffixes[4] = {"_h", "_d", "_m", "_c"};

// An aligned archive line of code page 1251 fields: a blank, then each field right-aligned.
std::string Aligned(const std::vector<std::string>& fields, const std::vector<int>& widths) {
    std::string line;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        // A record with fewer fields than columns still gets its blank columns, so the line keeps
        // its full length; fields beyond the last width are dropped.
        const std::string field = i < fields.size() ? fields[i] : std::string();
        const auto width = static_cast<std::size_t>(widths[i]);
        // The comparison keeps the unsigned subtraction from wrapping when a field is wider than
        // its column; such a field is written whole. A 4-byte field in a column of 10 gets 1 + 6
        // blanks. Sizes count bytes, so the fields must be in code page 1251 already, where a
        // Cyrillic letter is one byte.
        line += " " + std::string(width > field.size() ? width - field.size() : 0, ' ') + field;
    }
    return line;
}

// The listing of one archive as its file must hold it (code page 1251 lines): heading, header,
// units, the records shown, then the closing lines given (already code page 1251).
std::vector<std::string> Listing(int archive, const ArchiveData& data, std::size_t first,
                                 std::size_t count, const std::string& periodLine,
                                 const std::vector<std::string>& closing) {
    const auto& widths = kWidths[archive];
    // Five lines come before the records: three of heading, then header and units. The tests' line
    // counts and indexes rely on that.
    std::vector<std::string> lines = {ToCp1251("Счётчик ТРВ4, №007."),
                                      ToCp1251(kNameLines[archive]), ToCp1251(periodLine),
                                      Aligned(data.header, widths), Aligned(data.units, widths)};
    // The range is cut at the end of the data, so a count that is too large yields fewer lines and
    // not an access past the last record.
    for (std::size_t i = first; i < first + count && i < data.records.size(); ++i)
        lines.push_back(Aligned(data.records[i], widths));
    lines.insert(lines.end(), closing.begin(), closing.end());
    return lines;
}

// Splits at CR LF only, so a lone CR stays inside its line. An empty file gives no lines.
std::vector<std::string> FileLines(const std::filesystem::path& path) {
    std::string bytes = ReadBytes(path);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) {
            // The mark makes a missing last line end fail the comparison: "a\r\nb" gives "a" and
            // "b<no CR LF>".
            lines.push_back(bytes.substr(start) + "<no CR LF>");
            break;
        }
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The whole line must match: the opening, then a time such as "(00:00:03).". The opening goes into
// the pattern unescaped, so it must hold no regex operators, and it needs its trailing blank.
bool IsElapsedLine(const std::string& cp1251Line, const char* opening) {
    return std::regex_match(cp1251Line, std::regex(ToCp1251(opening) + R"(\(\d\d:\d\d:\d\d\)\.)"));
}

// Builds the complete frame, so a search among the received requests compares framing as well as
// the command text.
std::string RequestFor(const std::string& command) {
    return sim::CommandFrame("R1", command);
}

class ArchiveE2eTest : public E2eTest {
protected:
    MainWindow& ArchivePage(int archive, bool whole) {
        MainWindow& w = Prepared(1);
        w.archiveCombo->setCurrentIndex(archive);
        // A click toggles the box, so it is made only when the state differs from the one wanted.
        if (w.wholeArchiveCheck->isChecked() != whole)
            QTest::mouseClick(w.wholeArchiveCheck, Qt::LeftButton);
        return w;
    }

    MainWindow& AllArchives() {
        MainWindow& w = Prepared(1);
        QTest::mouseClick(w.allArchivesCheck, Qt::LeftButton);
        // Ticking "all archives" must tick "whole archive" too; the tests built on this expect the
        // line for all records, not a period.
        EXPECT_TRUE(w.wholeArchiveCheck->isChecked());
        return w;
    }

    // Archive numbers of the count requests the meter received, in order.
    std::vector<int> CountRequests() {
        // The archive number is the single digit before ":V.A(", so "0:V.A(3;;;1)" adds 0. Repeats
        // are kept, which lets a comparison with {0, 1, 2, 3} also prove that no count was asked
        // for twice.
        std::vector<int> archives;
        for (const auto& request : Meter().Requests()) {
            const auto at = request.find(":V.A(");
            if (at != std::string::npos && at > 0) archives.push_back(request[at - 1] - '0');
        }
        return archives;
    }
};

TEST_F(ArchiveE2eTest, WholeHourlyArchiveFillsMemoFilesStatusAndTitle) {
    ArchiveData data = sim::GenerateArchive(0, 5, 3, 0.0, "2026-12-15,13:00:00");
    // Records 1 and 3 are the two abnormal ones that the report, the status panel and the "(2)" in
    // the progress panel must agree on.
    data.records[1][11] = "82";                            // one system fault
    data.records[3][7] = "1", data.records[3][11] = "80";  // channel 1 faulty, no own line
    Meter().SetArchive(0, data);
    MainWindow& w = ArchivePage(0, true);
    std::vector<std::string> titles;
    bool timerRan = false;
    WhileReading([&] {
        // Stores a title only when it differs from the last one stored, so the list holds the
        // changes and not one entry per call.
        if (titles.empty() || titles.back() != w.AppTitle()) titles.push_back(w.AppTitle());
        timerRan = timerRan || w.elapsedTimer->isActive();
    });

    ClickStart(w);

    EXPECT_TRUE(errors.empty());
    const auto memo = MemoLinesShown(w);
    const auto hourly = ResultFiles("_h");
    ASSERT_EQ(hourly.size(), 1u);
    // 5 lines before the records + 5 records + the elapsed line + the reading date = 12, which
    // puts the elapsed line at index 10.
    ASSERT_EQ(memo.size(), 12u);
    EXPECT_TRUE(IsElapsedLine(ToCp1251(memo[10]), "Архив прочитан ")) << memo[10];
    std::vector<std::string> shown;
    for (const auto& line : memo) shown.push_back(ToCp1251(line));
    // The elapsed time cannot be known beforehand, so the line already checked for shape is put
    // into the expectation; the reading date line is derived from the result file's path.
    EXPECT_EQ(shown, Listing(0, data, 0, 5, "Все записи архива.",
                             {shown[10], ToCp1251(ReadingDateLine(hourly[0]))}));
    EXPECT_EQ(ReadBytes(hourly[0]), ResultFileBytes(memo));

    const auto report = ResultFiles("_ae");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(ReadBytes(report[0]),
              ResultFileBytes(
                  {"Счётчик ТРВ4, №007.", "Нештатные ситуации из месячного почасового архива.",
                   "Все записи архива.", "Дата                Нештатная ситуация ",
                   data.records[1][6] + " Произошел сброс процессора по сторожевому таймеру WDT",
                   data.records[3][6] + " Канал измерения объема 1 неисправен",
                   ReadingDateLine(report[0])}));

    EXPECT_EQ(Panel(w, 2), "Чтение месячного почасового архива завершено. Нештатных 2.");
    EXPECT_EQ(Panel(w, 1), "Прочитано: 5 из 5 (2)");
    EXPECT_TRUE(std::regex_match(Panel(w, 0), std::regex(R"(\d\d:\d\d:\d\d)")));
    EXPECT_TRUE(timerRan);
    EXPECT_FALSE(w.elapsedTimer->isActive());
    EXPECT_EQ(w.AppTitle(), "TRV4_Monitor");
    // Just the first and the last progress title are required; the callback need not have seen
    // those between.
    for (const char* title : {"H: 1/5 - TRV4_Monitor", "H: 5/5 - TRV4_Monitor"})
        EXPECT_NE(std::find(titles.begin(), titles.end(), title), titles.end()) << title;
    EXPECT_EQ(w.startStopButton->defaultAction(), w.startAction);

    const auto requests = Meter().Requests();
    // The count is asked for and the records are read with the same operands; for a whole archive
    // both period ends are empty.
    for (const char* command : {"0:V.A(3;;;1)", "0:V.0(3;;;1)"}) {
        EXPECT_NE(std::find(requests.begin(), requests.end(), RequestFor(command)), requests.end())
            << command;
    }
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), sim::CommandFrame("B0", ""));
    EXPECT_EQ(Meter().BreaksSeen(), 2);  // the break goes out twice...
    const auto items = LogListItems(w);
    const auto logged = [&](const std::string& tail) {
        return std::count_if(items.begin(), items.end(),
                             [&](const std::string& item) { return item.ends_with(tail); });
    };
    // The closing "s" is the block check, the exclusive or of the bytes after SOH through ETX: 42
    // ^ 30 ^ 02 ^ 03 = 73 hex, a printable letter.
    EXPECT_EQ(logged(" <-- <SOH>B0<STX><ETX>s"), 1);  // ...and is logged once
    // Control bytes in a block check show as tokens.
    EXPECT_EQ(logged(" <-- <SOH>R1<STX>0:V.2(1)<ETX><$12>"), 1);
}

// A period: the operands the meter receives come from the date and time fields.
struct PeriodCase {
    const char* name;
    int archive;
    QDate fromDate;
    QTime fromTime;
    QDate toDate;
    QTime toTime;
    // The exact text in the request, "(3;from;to;1)"; the test also cuts the two moments for the
    // period line out of it by position.
    const char* operands;
    std::size_t first;  // the records of SmallMeter's archive in that period
    std::size_t records;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const PeriodCase& c, std::ostream* os) {
    *os << c.name;
}

class PeriodE2eTest : public ArchiveE2eTest, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(PeriodE2eTest, MeterGetsThePeriodChosenInTheWindow) {
    const PeriodCase& c = GetParam();
    // The whole-archive box has to be off for the period fields to decide the operands.
    MainWindow& w = ArchivePage(c.archive, false);
    w.fromDateEdit->setDate(c.fromDate);
    w.fromTimeEdit->setTime(c.fromTime);
    w.toDateEdit->setDate(c.toDate);
    w.toTimeEdit->setTime(c.toTime);

    ClickStart(w);

    EXPECT_TRUE(errors.empty());
    const std::string n = std::to_string(c.archive);
    const auto requests = Meter().Requests();
    for (const std::string& command : {n + ":V.A" + c.operands, n + ":V.0" + c.operands}) {
        EXPECT_NE(std::find(requests.begin(), requests.end(), RequestFor(command)), requests.end())
            << command;
    }
    // Each moment is 19 characters long. The first starts after "(3;" at 3 and ends at 21, a
    // semicolon is at 22, and the second starts at 23.
    const std::string from = std::string(c.operands).substr(3, 19);
    const std::string to = std::string(c.operands).substr(23, 19);
    const std::string period = "Период с " + from + " по " + to + ".";
    const auto files = ResultFiles(kSuffixes[c.archive]);
    ASSERT_EQ(files.size(), 1u);
    const auto lines = FileLines(files[0]);
    ASSERT_GE(lines.size(), 2u);
    // The listing closes with the elapsed line and then the reading date, so the former is next to
    // last.
    const std::string elapsed = lines[lines.size() - 2];
    EXPECT_TRUE(IsElapsedLine(elapsed, "Архив прочитан ")) << elapsed;
    EXPECT_EQ(lines, Listing(c.archive, Meter().Archive(c.archive), c.first, c.records, period,
                             {elapsed, ToCp1251(ReadingDateLine(files[0]))}));
    // The report of abnormal situations is checked for the hourly archive alone, the one kind of
    // reading here that writes it.
    if (c.archive == 0) {
        const auto report = ResultFiles("_ae");
        ASSERT_EQ(report.size(), 1u);
        const auto reportLines = FileLines(report[0]);
        ASSERT_GE(reportLines.size(), 3u);
        EXPECT_EQ(reportLines[2], ToCp1251(period));
        // The lone CRs belong to the line: FileLines splits at CR LF and leaves them in place.
        EXPECT_EQ(reportLines[reportLines.size() - 2],
                  ToCp1251("\rЗа данный период нештатных ситуаций нет!\r"));
    }
}

// The hourly period runs from 13:00:00 to 13:59:00 and covers the record at index 4; the daily one
// covers indexes 2 and 3. Case names become part of the test names, so they must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Periods, PeriodE2eTest,
    ::testing::Values(PeriodCase{"HourlyOneHour", 0, QDate(2026, 12, 15), QTime(13, 0),
                                 QDate(2026, 12, 15), QTime(13, 59),
                                 "(3;2026-12-15,13:00:00;2026-12-15,13:59:00;1)", 4, 1},
                      PeriodCase{"DailyTwoDays", 1, QDate(2026, 12, 14), QTime(0, 0),
                                 QDate(2026, 12, 15), QTime(23, 59),
                                 "(3;2026-12-14,00:00:00;2026-12-15,23:59:00;1)", 2, 2}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ArchiveE2eTest, AllArchivesAreReadInTurnEachIntoItsOwnFile) {
    MainWindow& w = AllArchives();
    std::vector<int> chosen;
    WhileReading([&] {
        // The button offers Stop while a reading runs; combo box values outside that time are not
        // part of the sequence.
        if (w.startStopButton->defaultAction() != w.stopAction) return;
        const int k = w.archiveCombo->currentIndex();
        if (chosen.empty() || chosen.back() != k) chosen.push_back(k);
    });

    ClickStart(w);

    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(chosen, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(CountRequests(), (std::vector<int>{0, 1, 2, 3}));
    for (int archive = 0; archive < 4; ++archive) {
        SCOPED_TRACE(kSuffixes[archive]);
        const auto files = ResultFiles(kSuffixes[archive]);
        ASSERT_EQ(files.size(), 1u);
        const auto lines = FileLines(files[0]);
        ASSERT_GE(lines.size(), 2u);
        const std::string elapsed = lines[lines.size() - 2];
        EXPECT_TRUE(IsElapsedLine(elapsed, "Архив прочитан ")) << elapsed;
        const ArchiveData& data = Meter().Archive(archive);
        EXPECT_EQ(lines, Listing(archive, data, 0, data.records.size(), "Все записи архива.",
                                 {elapsed, ToCp1251(ReadingDateLine(files[0]))}));
    }
    EXPECT_EQ(ResultFiles("_ae").size(), 1u);
    // Four sessions, each closed by a break that goes out twice: 4 x 2 = 8.
    EXPECT_EQ(Meter().BreaksSeen(), 8);
    // The memo keeps the last archive, exactly as saved.
    EXPECT_EQ(ReadBytes(ResultFiles("_c").at(0)), ResultFileBytes(MemoLinesShown(w)));
    EXPECT_EQ(Panel(w, 2), "Чтение архива изменения параметров завершено.");
    EXPECT_EQ(w.AppTitle(), "TRV4_Monitor");
    EXPECT_EQ(w.startStopButton->defaultAction(), w.startAction);
    Idle();
    EXPECT_TRUE(w.allArchivesCheck->isEnabled());
}

TEST_F(ArchiveE2eTest, AFailedArchiveShowsItsBoxAndTheSequenceGoesOn) {
    // The reply is set for the part common to the count requests of all four archives, so every
    // one of them fails at its count.
    Meter().SetReply(":V.A(", sim::DataReply("(#0001)"));  // the meter's error as the count
    MainWindow& w = AllArchives();

    ClickStart(w);

    std::vector<std::string> shown;
    for (const auto& box : errors) {
        shown.push_back(box.text.toStdString());
        EXPECT_EQ(box.caption, U("TRV4_Monitor"));  // the progress title is gone by then
    }
    EXPECT_EQ(shown,
              (std::vector<std::string>{"Ошибочное число записей месячного почасового архива!",
                                        "Ошибочное число записей месячного посуточного архива!",
                                        "Ошибочное число записей годового помесячного архива!",
                                        "Ошибочное число записей архива изменения параметров!"}));
    // One request per archive: the error reply is not answered by asking again.
    EXPECT_EQ(CountRequests(), (std::vector<int>{0, 1, 2, 3}));
    for (int archive = 0; archive < 4; ++archive) {
        SCOPED_TRACE(kSuffixes[archive]);
        const auto files = ResultFiles(kSuffixes[archive]);
        ASSERT_EQ(files.size(), 1u);
        // With no count there are no records, and the file holds neither header and units nor an
        // elapsed line, just the three heading lines and the reading date.
        EXPECT_EQ(ReadBytes(files[0]),
                  ResultFileBytes({"Счётчик ТРВ4, №007.", kNameLines[archive], "Все записи архива.",
                                   ReadingDateLine(files[0])}));
    }
    // The failure line follows the saved listing in the window only.
    const auto memo = MemoLinesShown(w);
    // The four saved lines and the failure line after them.
    ASSERT_EQ(memo.size(), 5u);
    EXPECT_TRUE(
        IsElapsedLine(ToCp1251(memo[4]), "Ошибочное число записей архива изменения параметров! "))
        << memo[4];
    EXPECT_EQ(Panel(w, 2), "Ошибка чтения архива изменения параметров!");
    EXPECT_EQ(w.startStopButton->defaultAction(), w.startAction);
}

TEST_F(ArchiveE2eTest, StopDuringTheSecondArchiveEndsItAsStoppedAndReadsNoMore) {
    MainWindow& w = AllArchives();
    bool stopped = false;
    // The stop is clicked inside the wait for the second record, whose reply comes late: a stop
    // the engine sees right after the ACK is sent, before the wait, is a failure of the ACK step
    // (StopInRecordsTest), and a loaded machine could land the click there.
    std::optional<std::size_t> requestsAtFirst;
    // The callback goes through three stages over several calls: note the request count and set
    // the delay, see the ACK arrive as a higher count, then click Stop 100 ms later.
    std::optional<std::chrono::steady_clock::time_point> ackSeenAt;
    WhileReading([&] {
        // The daily archive's first record is shown: 3 heading lines, header, units, record.
        if (stopped || w.archiveCombo->currentIndex() != 1 || MemoLinesShown(w).size() < 6 ||
            w.startStopButton->defaultAction() != w.stopAction)
            return;
        if (!requestsAtFirst) {
            requestsAtFirst = Meter().Requests().size();
            // Applies once, to the reply to an ACK, and must outlast the 100 ms pause below so
            // that the click falls inside the wait.
            Meter().InjectFault({sim::FaultKind::Delay, 400, "\x06", 1});
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!ackSeenAt) {
            // The meter having received one more request shows that the ACK is out.
            if (Meter().Requests().size() > *requestsAtFirst) ackSeenAt = now;
            return;
        }
        if (now - *ackSeenAt < std::chrono::milliseconds(100)) return;
        stopped = true;
        w.startStopButton->click();
    });

    ClickStart(w);

    ASSERT_TRUE(stopped);
    EXPECT_TRUE(errors.empty());  // a stop shows no message box
    EXPECT_EQ(CountRequests(), (std::vector<int>{0, 1}));
    EXPECT_EQ(Meter().BreaksSeen(), 2);  // only the completed hourly archive closed its session
    EXPECT_EQ(ResultFiles("_h").size(), 1u);
    EXPECT_EQ(ResultFiles("_m").size(), 0u);
    EXPECT_EQ(ResultFiles("_c").size(), 0u);

    const auto daily = ResultFiles("_d");
    ASSERT_EQ(daily.size(), 1u);
    const auto lines = FileLines(daily[0]);
    // The shortest listing this test allows: 3 heading lines, header, units, one record, the stop
    // line and the reading date.
    ASSERT_GE(lines.size(), 8u);
    const std::string stopLine = lines[lines.size() - 2];
    EXPECT_TRUE(IsElapsedLine(stopLine, "Чтение прервано ")) << stopLine;
    // Seven of the lines are not records, so a file of 8 lines shows 1 record. The exact number
    // depends on timing; the test asks for at least one and fewer than all.
    const std::size_t shownRecords = lines.size() - 7;
    EXPECT_GE(shownRecords, 1u);
    EXPECT_LT(shownRecords, Meter().Archive(1).records.size());
    EXPECT_EQ(lines, Listing(1, Meter().Archive(1), 0, shownRecords, "Все записи архива.",
                             {stopLine, ToCp1251(ReadingDateLine(daily[0]))}));
    EXPECT_EQ(ReadBytes(daily[0]), ResultFileBytes(MemoLinesShown(w)));

    EXPECT_EQ(Panel(w, 2), "Чтение месячного посуточного архива прервано пользователем.");
    EXPECT_EQ(w.archiveCombo->currentIndex(), 1);
    EXPECT_EQ(w.AppTitle(), "TRV4_Monitor");
    EXPECT_EQ(w.startStopButton->defaultAction(), w.startAction);

    // The stop does not outlive its Start: current data is read in full next, and the
    // archive listing leaves the memo.
    w.pages->setCurrentIndex(0);
    ClickStart(w);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(Panel(w, 2), "Чтение текущих данных завершено.");
    for (int row = 0; row < 7; ++row) {
        const QString value = w.valueLabels[row]->text();
        EXPECT_FALSE(value.isEmpty() || value == "ERROR") << row;
    }
    EXPECT_TRUE(w.listing->toPlainText().isEmpty());
    EXPECT_EQ(ResultFiles("_curr").size(), 1u);
}

// Stop clicked as the list shows the ACK, so that the engine finds it before its wait: the
// block the meter then sends is still in the list and in the log file, after any ACK.
TEST_F(ArchiveE2eTest, StopRightAfterAnAckStillLogsTheBlockItBrings) {
    sim::MeterConfig config = SmallMeter();
    config.replyDelayMs = 5;
    // Eight daily records leave enough ACKs for a stop at the first to the fourth.
    config.recordCounts = {2, 8, 2, 2};
    sim::SimMeter& meter = Meter(config);
    MainWindow& w = ArchivePage(1, true);
    const std::string port = meter.DevicePath();
    // List items begin with the time stamp alone, 13 characters; lines in the file have the
    // 11-character date before it, so 24 are cut there.
    const std::size_t stamp = std::string("hh:nn:ss.zzz ").size();
    const std::size_t dateStamp = std::string("dd:mm:yyyy ").size();
    for (int acks = 1; acks <= 4; ++acks) {
        SCOPED_TRACE("stop at ACK " + std::to_string(acks));
        // The meter's record starts afresh each round, while the list and the log file keep
        // growing; the two start marks below skip what earlier rounds logged.
        meter.ClearRecord();
        const int listStart = w.exchangeLogCombo->count();
        const std::size_t fileStart = Split(LogFile(), '\r').size();
        int acksShown = 0;
        // A functor connected without a context object is called directly, so the click happens
        // while the ACK's row is being inserted, before the engine can go on to its wait.
        const QMetaObject::Connection shown =
            QObject::connect(w.exchangeLogCombo->model(), &QAbstractItemModel::rowsInserted,
                             [&](const QModelIndex&, int first, int last) {
                                 for (int row = first; row <= last; ++row) {
                                     // The counter moves for ACK rows only, because && stops at
                                     // the first false operand, and equality gives one click per
                                     // round.
                                     if (w.exchangeLogCombo->itemText(row).endsWith(" <-- <ACK>") &&
                                         ++acksShown == acks)
                                         w.startStopButton->click();
                                 }
                             });
        ClickStart(w);
        // The lambda refers to this round's locals, so it must not stay connected into the next
        // round.
        QObject::disconnect(shown);

        EXPECT_TRUE(errors.empty());
        // A stop found at the ACK step ends as a reading error in the panel, yet without a message
        // box.
        EXPECT_EQ(Panel(w, 2), "Ошибка чтения месячного посуточного архива!");
        std::vector<std::string> listed;
        std::size_t requests = 0;
        for (int row = listStart; row < w.exchangeLogCombo->count(); ++row) {
            const std::string item = w.exchangeLogCombo->itemText(row).toStdString().substr(stamp);
            // The comparison adds 1 for each line sent, which gives the number of requests the
            // meter has to have answered.
            requests += item.starts_with(port + " <-- ");
            if (item.starts_with(port + " --> ")) listed.push_back(item);
        }
        std::vector<std::string> filed;
        const std::vector<std::string> fileLines = Split(LogFile(), '\r');
        for (std::size_t i = fileStart; i < fileLines.size(); ++i) {
            const std::string line = fileLines[i].substr(dateStamp + stamp);
            if (line.starts_with(ToCp1251(port + " --> "))) filed.push_back(line);
        }
        // The meter may still be answering when the reading ends, so its replies are compared only
        // after it has dealt with every logged request.
        ASSERT_TRUE(meter.WaitUntilAnswered(requests, std::chrono::seconds(2)));
        std::vector<std::string> expected;
        for (const std::string& reply : meter.Said())
            expected.push_back(FrameToText(port + " --> " + reply.substr(0, reply.find('\0'))));
        EXPECT_EQ(listed, expected);
        std::vector<std::string> expectedInFile;
        for (const std::string& line : expected) expectedInFile.push_back(Utf8ToCp1251(line));
        EXPECT_EQ(filed, expectedInFile);
        const std::vector<std::string> received = meter.Requests();
        // As many ACKs as the round's number means that none was sent after the stop.
        EXPECT_EQ(std::count(received.begin(), received.end(), "\x06"), acks);
    }
}

// Closing the window while an archive is read: the reading ends as stopped, its files are
// written, and only then does the window close.
struct CloseCase {
    const char* name;
    // True clicks the window's exit button, false calls close(); both must lead to the same end.
    bool exitButton;
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class CloseE2eTest : public ArchiveE2eTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseE2eTest, ReadingEndsAndIsSavedBeforeTheWindowCloses) {
    MainWindow& w = ArchivePage(0, true);
    bool closed = false;
    bool visibleDuringReading = false;
    WhileReading([&] {
        // Six memo lines mean that the first record is shown. The flag keeps the close from being
        // asked for again on later calls.
        if (!closed && MemoLinesShown(w).size() >= 6 && w.Reading()) {
            closed = true;
            if (GetParam().exitButton) {
                w.exitButton->click();
            } else {
                w.close();
            }
            // Taken right after the request: the window has to stay open until the reading has
            // ended.
            visibleDuringReading = w.isVisible();
        }
    });

    ClickStart(w);

    ASSERT_TRUE(closed);
    EXPECT_TRUE(visibleDuringReading);
    // The closing may come after ClickStart has returned, so it is waited for.
    EXPECT_TRUE(WaitUntil([&] { return !w.isVisible(); }));
    EXPECT_TRUE(errors.empty());
    const auto hourly = ResultFiles("_h");
    ASSERT_EQ(hourly.size(), 1u);
    const auto lines = FileLines(hourly[0]);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(IsElapsedLine(lines[lines.size() - 2], "Чтение прервано "))
        << lines[lines.size() - 2];
    // With 7 lines that are not records, this allows at most 4 records.
    EXPECT_LT(lines.size(), 12u);  // not every record was read
    const auto report = ResultFiles("_ae");
    ASSERT_EQ(report.size(), 1u);
    const auto reportLines = FileLines(report[0]);
    ASSERT_GE(reportLines.size(), 3u);
    // In the report the stop line is third from the end, one place earlier than in the listing.
    EXPECT_TRUE(IsElapsedLine(reportLines[reportLines.size() - 3], "Чтение прервано "));
    // An interrupted session is not closed with a break, unlike a completed one.
    EXPECT_EQ(Meter().BreaksSeen(), 0);
    EXPECT_FALSE(w.Context().Port);
    EXPECT_TRUE(w.Context().Tables.SystemStatusList.empty());  // released by the close
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseE2eTest,
                         ::testing::Values(CloseCase{"CloseEvent", false},
                                           CloseCase{"ExitButton", true}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace trv4::test
