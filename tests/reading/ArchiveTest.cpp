/*
 * Runs archive readings against a simulated meter and compares what they leave behind: the
 * requests sent, the result files byte by byte, the window's texts and the log. A test first fills
 * the simulator, then sets any range, fault or canned reply, then starts the reading, because the
 * reading runs to its end inside that one call. The listing files are in code page 1251, so
 * expected rows are built from the same archive data the simulator sends and are padded by bytes.
 * Window texts and the records kept in the result are compared as UTF-8. The parameterised tests
 * share the fixture and vary the archive, the count reply, the first block, the damage or the
 * moment of a stop.
 */
#include <algorithm>

#include "ReadingTestSupport.h"
#include "protocol/AccessCodeMask.h"
#include "protocol/Cp1251.h"
#include "records/ArchiveTable.h"

namespace trv4::test {
namespace {

using Fields = std::vector<std::string>;  // code page 1251 bytes, like the meter's
const std::string kElapsed = "00:00:05";  // panel 0, kept by the window's timer

// Converts to one byte per character before anything is measured. "Vр" is three bytes in UTF-8 but
// two here, and the column padding below counts bytes.
Fields Cp(std::initializer_list<const char*> utf8) {
    Fields fields;
    for (const char* text : utf8) fields.push_back(sim::ToCp1251(text));
    return fields;
}

// The hourly archive used below: a field wider than its column in the first record, and with
// situations on, three lines from the second record and two from the third.
sim::ArchiveData HourlyArchive(bool situations) {
    sim::ArchiveData data;
    data.header =
        Cp({"Nr", "Vр", "dVр", "Vс", "dVс", "Kкор", "Дата", "К1", "К2", "СтP", "СтT", "Сист"});
    data.units = Cp({"", "м3", "м3", "м3", "м3", "", "", "", "", "", "", ""});
    // Both variants keep the dates and volumes, so the same rows are expected whatever the flag
    // says. With situations, record 2 gives the watchdog, channel 1 and pressure lines, while its
    // temperature status 2 gives none; record 3 gives channel 2 and temperature. Without them,
    // record 3 still has statuses 3 and 4 with system status 80, which must produce no line.
    data.records = {
        // System status 00: nothing, whatever channel 1 says.
        Cp({"1", "12345678901", "0.500", "98.1", "0.480", "1.020", "2026-12-15,11:00:00", "1", "0",
            "0", "0", "00"}),
        situations ? Cp({"2", "101.0", "0.500", "98.6", "0.490", "1.020", "2026-12-15,12:00:00",
                         "1", "0", "1", "2", "82"})
                   : Cp({"2", "101.0", "0.500", "98.6", "0.490", "1.020", "2026-12-15,12:00:00",
                         "0", "0", "0", "0", "00"}),
        situations ? Cp({"3", "101.5", "0.500", "99.1", "0.500", "1.020", "2026-12-15,13:00:00",
                         "0", "1", "0", "1", "80"})
                   : Cp({"3", "101.5", "0.500", "99.1", "0.500", "1.020", "2026-12-15,13:00:00",
                         "0", "0", "3", "4", "80"}),
    };
    return data;
}

// One width per column, in field order. The twelve widths add up to 84 and twelve leading blanks
// make 96 bytes; the first record's 11-digit volume overflows its column of 10, so that row is 97
// bytes long.
const std::vector<int> kHourlyWidths = {10, 10, 7, 8, 8, 6, 19, 3, 3, 3, 3, 4};
// The first seven hourly columns without the status columns; archives 1 and 2 both use it.
const std::vector<int> kDailyWidths = {10, 10, 7, 8, 8, 6, 19};
const std::vector<int> kChangesWidths = {3, 10, 8, 9, 19, 5, 5};

// A column line in code page 1251: every field after one blank, right-aligned to its width.
std::string Aligned(const Fields& fields, const std::vector<int>& widths) {
    std::string line;
    // The widths decide how many columns come out: a missing field becomes blanks and fields
    // beyond the last width are dropped.
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const std::string field = i < fields.size() ? fields[i] : std::string();
        // The size is cast to int so that a field wider than its column gives a negative number
        // instead of wrapping round. "12345678901" in a column of 10 gives -1, which the next line
        // raises to 0, so the field is written whole and pushes the rest of the row right.
        const int pad = widths[i] - static_cast<int>(field.size());
        line += " " + std::string(static_cast<std::size_t>(std::max(pad, 0)), ' ') + field;
    }
    return line;
}

// Lines already in code page 1251, or UTF-8 converted first, each ended by CR LF.
struct RawLines {
    // Lines are kept in call order and always as code page 1251. Rows from Aligned are already in
    // that form and must go through Raw, since Utf8 would convert them a second time.
    std::vector<std::string> lines;
    RawLines& Utf8(std::initializer_list<std::string> texts) {
        for (const auto& text : texts) lines.push_back(sim::ToCp1251(text));
        return *this;
    }
    RawLines& Raw(const std::string& bytes) {
        lines.push_back(bytes);
        return *this;
    }
    // Returns the bytes by value, so a chain may start from a temporary RawLines and still leave a
    // usable string.
    std::string Bytes() const {
        std::string bytes;
        for (const auto& line : lines) bytes += line + "\r\n";
        return bytes;
    }
};

// Gives the part of a message that a log line is expected to show, which ends before the first
// zero byte. Without a zero, find returns npos and the whole string is kept.
std::string UpToZero(const std::string& bytes) {
    return bytes.substr(0, bytes.find('\0'));
}

// An empty field still gets its brackets, so {"", "м3"} becomes "()(м3)" and later fields keep
// their column.
std::string FieldsText(const Fields& fields) {
    std::string text;
    for (const auto& field : fields) text += "(" + field + ")";
    return text;
}

// Counts whole-string matches, so a request has to be spelled exactly as Describe gives it,
// operands included.
int CountOf(const std::vector<std::string>& kinds, const std::string& kind) {
    return static_cast<int>(std::count(kinds.begin(), kinds.end(), kind));
}

class ArchiveTest : public ReadingTest {
protected:
    void SetUp() override {
        ReadingTest::SetUp();
        // The page shown when a reading ends decides which result file is written; with page 0 it
        // would be the current-data file instead of a listing.
        window.page = 1;
        // A leftover line that the reading has to clear. If it stayed, the window would no longer
        // match the listing, and the stop test, which waits for exactly six lines, would trigger
        // at the wrong record.
        window.memo = {"a listing from before"};
    }
    // Loads archive 0 and the meter's clock before any request is made. The reference it returns
    // lets a test add faults or replies before the reading starts.
    sim::SimMeter& StartHourly(bool situations) {
        auto& sim = StartMeter();
        sim.SetArchive(0, HourlyArchive(situations));
        sim.SetValue("1:400.0", {"2026-12-15,13:05:00"});
        return sim;
    }
    // Builds the expected row from the meter's own data, so the simulator has to be started and
    // filled first. An index past the last record throws instead of comparing against garbage.
    std::string HourlyLine(std::size_t record) const {
        return Aligned(meter->Archive(0).records.at(record), kHourlyWidths);
    }
};

// The whole hourly archive with situations: the exchange, the window, both files, the log.
TEST_F(ArchiveTest, WholeHourlyArchiveWithSituations) {
    auto& sim = StartHourly(true);
    const auto& archive = sim.Archive(0);

    procedures.ReadHourlyArchive();

    EXPECT_TRUE(window.errors.empty());
    // The two empty operands between the semicolons mean no period, so the whole archive is asked
    // for. The count request and the records request take the same operands.
    const std::string vA = Frame("R1", "0:V.A(3;;;1)");
    const std::string v0 = Frame("R1", "0:V.0(3;;;1)");
    // The count comes before the column names and units, and the records come last. Three records
    // need three ACKs: two fetch records 2 and 3, and the third fetches the end block.
    EXPECT_EQ(
        Describe(sim.Requests()),
        (std::vector<std::string>{"wake", "signon", "option", "W1 " + DefaultAccessCode(),
                                  "R1 1:400.0(1)", "R1 0:V.A(3;;;1)", "R1 0:V.2(1)", "R1 0:V.3(1)",
                                  "R1 0:V.0(3;;;1)", "ack", "ack", "ack", "break", "break"}));
    // Describe shortens a request to a readable text, so the two requests that carry the range are
    // compared again as raw bytes. Positions 5 and 8 are their places in the list above.
    EXPECT_EQ(sim.Requests().at(5), vA);
    EXPECT_EQ(sim.Requests().at(8), v0);

    const std::string h =
        RawLines()
            .Utf8({"Счётчик ТРВ4, №007.", "Месячный почасовой архив.", "Все записи архива."})
            .Raw(Aligned(archive.header, kHourlyWidths))
            .Raw(Aligned(archive.units, kHourlyWidths))
            .Raw(HourlyLine(0))
            .Raw(HourlyLine(1))
            .Raw(HourlyLine(2))
            .Utf8({"Архив прочитан (" + kElapsed + ").", kReadingDateLine})
            .Bytes();
    EXPECT_EQ(ResultBytes("_h"), h);
    // The window shows the lines of the result the file is written from.
    EXPECT_EQ(window.memo, context.Result.listing);
    // Situations follow record order, and within a record the order is system status, channel,
    // pressure, temperature. The first record has channel 1 set but system status 00, so it adds
    // nothing.
    EXPECT_EQ(ResultBytes("_ae"),
              ResultFileBytes(
                  {"Счётчик ТРВ4, №007.", "Нештатные ситуации из месячного почасового архива.",
                   "Все записи архива.", "Дата                Нештатная ситуация ",
                   "2026-12-15,12:00:00 Произошел сброс процессора по сторожевому таймеру WDT",
                   "2026-12-15,12:00:00 Канал измерения объема 1 неисправен",
                   "2026-12-15,12:00:00 Значение давления находится в интервале  Р.ВПП - Pmax",
                   "2026-12-15,13:00:00 Канал измерения объема 2 неисправен",
                   "2026-12-15,13:00:00 Значение температуры находится в интервале  T.ВПП - Tmax",
                   kReadingDateLine}));

    EXPECT_EQ(window.panels[1], "Прочитано: 3 из 3 (5)");
    // The panel is refitted once per record, and the bracket holds a running total of situations:
    // 0 after the first record, 0 + 3 after the second, 3 + 2 after the third.
    EXPECT_EQ(window.fits,
              (std::vector<std::pair<int, std::string>>{{1, "Прочитано: 1 из 3 (0)"},
                                                        {1, "Прочитано: 2 из 3 (3)"},
                                                        {1, "Прочитано: 3 из 3 (5)"}}));
    EXPECT_EQ(window.panels[2], "Чтение месячного почасового архива завершено. Нештатных 5.");
    // The title counts the records during the reading and returns to the plain program name at the
    // end.
    EXPECT_EQ(window.titles,
              (std::vector<std::string>{"H: 1/3 - TRV4_Monitor", "H: 2/3 - TRV4_Monitor",
                                        "H: 3/3 - TRV4_Monitor", "TRV4_Monitor"}));
    EXPECT_EQ(window.timerStops, 1);
    EXPECT_EQ(window.actions, (std::vector<ReadAction>{ReadAction::Stop, ReadAction::Start}));

    // The records are kept as the meter sent them (decoded), for whatever is built on them.
    ASSERT_TRUE(context.Result.archive.has_value());
    // The files stay in code page 1251 while the kept records are UTF-8, so the expected fields
    // are converted one by one.
    const auto decoded = [](const Fields& fields) {
        Fields utf8;
        for (const auto& field : fields) utf8.push_back(Cp1251ToUtf8(field));
        return utf8;
    };
    EXPECT_EQ(context.Result.archive->archive, 0);
    EXPECT_EQ(context.Result.archive->names, decoded(archive.header));
    EXPECT_EQ(context.Result.archive->units, decoded(archive.units));
    // Stops the test here on a wrong size, because the loop and the check after it index into the
    // records.
    ASSERT_EQ(context.Result.archive->records.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(context.Result.archive->records[i], decoded(archive.records[i]));
    EXPECT_EQ(AbnormalSituationTexts(context.Result.archive->records[1], context.Tables),
              (Fields{"Произошел сброс процессора по сторожевому таймеру WDT",
                      "Канал измерения объема 1 неисправен",
                      "Значение давления находится в интервале  Р.ВПП - Pmax"}));

    // Every request and every reply as posted to the log, in order.
    const std::string port = window.portName;
    const auto sent = [&](const std::string& bytes) { return port + " <-- " + bytes; };
    // Cuts received messages at a zero byte itself; sent does not, so the two range requests are
    // cut by hand in the list below.
    const auto received = [&](const std::string& bytes) {
        return port + " --> " + UpToZero(bytes);
    };
    // The sign-in entry shows the access code in masked form and ends at the 0x03 byte, unlike the
    // other commands, which are logged as full frames.
    std::vector<std::string> expectedLog = {
        sent("200x0..."),
        sent("/?!\r\n"),
        received("/Els6EK260\r\n"),
        sent("\x06"
             "061\r\n"),
        received(Frame("P0", "(" + ExpectedP0Operand() + ")")),
        sent("\x01W1\x02"
             "3:170.0(" +
             MaskAccessCode(DefaultAccessCode()) + ")\x03"),
        received("\x06"),
        sent(Frame("R1", "1:400.0(1)")),
        received(sim::DataReply("1:400.0(2026-12-15,13:05:00)")),
        sent(UpToZero(vA)),
        received(sim::DataReply("0:V.A(3)")),
        sent(Frame("R1", "0:V.2(1)")),
        received(sim::DataReply("0:V.2" + FieldsText(archive.header))),
        sent(Frame("R1", "0:V.3(1)")),
        received(sim::DataReply("0:V.3" + FieldsText(archive.units))),
        sent(UpToZero(v0)),
    };
    for (std::size_t i = 0; i < 3; ++i) {
        // The first record answers the records request itself, so an ACK precedes just the second
        // and third. Record blocks end with 0x04 here instead of the default end byte.
        if (i > 0) expectedLog.push_back(sent("\x06"));
        expectedLog.push_back(
            received(sim::DataReply(FieldsText(archive.records[i]) + "(CRC Ok)", '\x04')));
    }
    // The last record is acknowledged like the others, and the reply has a check mark but no
    // fields. That block is what ends the archive.
    expectedLog.push_back(sent("\x06"));
    expectedLog.push_back(received(sim::DataReply("(CRC Ok)")));
    // The literal is split because a hex escape takes in all the hex digits that follow: "\x01B0"
    // would be read as one number. The simulator counts two breaks, but the log has one entry for
    // them.
    expectedLog.push_back(
        sent("\x01"
             "B0\x02\x03\x73"));
    EXPECT_EQ(window.log.Lines(), expectedLog);
}

// A period: the operands in both commands, the period line in the listing and the report, and
// a report without situations.
TEST_F(ArchiveTest, HourlyPeriodWithoutSituations) {
    auto& sim = StartHourly(false);
    // Both ends lie within one hour, so of the records at 11:00, 12:00 and 13:00 just the third
    // matches and the meter announces a count of 1.
    context.RangeFrom = "2026-12-15,13:00:00";
    context.RangeTo = "2026-12-15,13:59:00";

    procedures.ReadHourlyArchive();

    // Kept in one variable so that the begin and end passed to find belong to the same container.
    const auto requests = sim.Requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(),
                        Frame("R1", "0:V.A(3;2026-12-15,13:00:00;2026-12-15,13:59:00;1)")),
              requests.end());
    EXPECT_NE(std::find(requests.begin(), requests.end(),
                        Frame("R1", "0:V.0(3;2026-12-15,13:00:00;2026-12-15,13:59:00;1)")),
              requests.end());
    EXPECT_TRUE(window.errors.empty());
    const std::string period = "Период с 2026-12-15,13:00:00 по 2026-12-15,13:59:00.";
    EXPECT_EQ(ResultBytes("_h"),
              RawLines()
                  .Utf8({"Счётчик ТРВ4, №007.", "Месячный почасовой архив.", period})
                  .Raw(Aligned(sim.Archive(0).header, kHourlyWidths))
                  .Raw(Aligned(sim.Archive(0).units, kHourlyWidths))
                  .Raw(HourlyLine(2))
                  .Utf8({"Архив прочитан (" + kElapsed + ").", kReadingDateLine})
                  .Bytes());
    EXPECT_EQ(ResultBytes("_ae"),
              ResultFileBytes({"Счётчик ТРВ4, №007.",
                               "Нештатные ситуации из месячного почасового архива.", period,
                               "Дата                Нештатная ситуация ",
                               "\rЗа данный период нештатных ситуаций нет!\r", kReadingDateLine}));
    // With no situations the closing text leaves out the "Нештатных" part, although the progress
    // panel still shows a total of 0.
    EXPECT_EQ(window.panels[2], "Чтение месячного почасового архива завершено.");
    EXPECT_EQ(window.panels[1], "Прочитано: 1 из 1 (0)");
}

// A count of 0 is a failure with a message box; the listing is still saved.
TEST_F(ArchiveTest, EmptyPeriodIsReportedAndSaved) {
    auto& sim = StartHourly(true);
    // A day later than any record, so the count reply is a valid 0. This differs from an
    // unreadable count, which has its own message.
    context.RangeFrom = "2026-12-16,10:00:00";
    context.RangeTo = "2026-12-16,10:59:00";

    procedures.ReadHourlyArchive();

    EXPECT_EQ(window.errors, std::vector<std::string>{"За данный период архивных записей нет!"});
    EXPECT_EQ(window.panels[1], "Прочитано: 0 из 0");
    EXPECT_EQ(window.panels[2], "Ошибка чтения месячного почасового архива!");
    const std::string period = "Период с 2026-12-16,10:00:00 по 2026-12-16,10:59:00.";
    const std::string finished = "Архив прочитан (" + kElapsed + "). Записей нет.";
    // Window and file part here: the window ends with the error text, while the saved listing says
    // that the archive was read and has no records. Column names are never requested, so the file
    // has no heading rows either.
    EXPECT_EQ(window.memo.back(), "За данный период архивных записей нет! (" + kElapsed + ").");
    EXPECT_EQ(ResultBytes("_h"),
              ResultFileBytes({"Счётчик ТРВ4, №007.", "Месячный почасовой архив.", period, finished,
                               kReadingDateLine}));
    // The report never got its opening lines.
    EXPECT_EQ(ResultBytes("_ae"),
              ResultFileBytes({"\rЗа данный период нештатных ситуаций нет!\r", kReadingDateLine}));
    EXPECT_EQ(CountOf(Describe(sim.Requests()), "R1 0:V.2(1)"), 0);
}

// One unreadable count reply, with the message, panel text and file suffix that belong to the
// archive it is tried on.
struct BadCountCase {
    const char* name;
    int archive;
    std::string countReply;  // body of the reply to the count request
    std::string error;
    std::string failed;  // panel 2
    std::string suffix;
};

// Found by GoogleTest through the parameter's namespace; failures then show the case name instead
// of a dump of the struct's bytes.
void PrintTo(const BadCountCase& c, std::ostream* os) {
    *os << c.name;
}

class BadCountTest : public ArchiveTest, public ::testing::WithParamInterface<BadCountCase> {};

TEST_P(BadCountTest, CountThatIsNotANumber) {
    const BadCountCase& c = GetParam();
    auto& sim = StartMeter(SmallArchives());
    window.archiveIndex = c.archive;
    const std::string n = std::to_string(c.archive);
    // Replaces the answer to the count request alone. The text stops at the bracket, before the
    // operands, and the other requests keep their normal replies.
    sim.SetReply(n + ":V.A(", sim::DataReply(c.countReply));

    procedures.ReadArchive(c.archive);

    EXPECT_EQ(window.errors, std::vector<std::string>{c.error});
    EXPECT_EQ(window.panels[2], c.failed);
    EXPECT_EQ(window.memo.back(), c.error + " (" + kElapsed + ").");
    // The reading gives up before it asks for column names, so no later request depends on a bad
    // count.
    EXPECT_EQ(CountOf(Describe(sim.Requests()), "R1 " + n + ":V.2(1)"), 0);
    EXPECT_TRUE(HasResultFile(c.suffix));
}

// Covers letters, no brackets, a negative number and empty brackets. "-1" can be parsed but is
// still rejected as a count. Each case uses a different archive, so the four wordings and file
// suffixes are checked too.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCountTest,
    ::testing::Values(BadCountCase{"Letters", 0, "0:V.A(abc)",
                                   "Ошибочное число записей месячного почасового архива!",
                                   "Ошибка чтения месячного почасового архива!", "_h"},
                      BadCountCase{"Missing", 1, "1:V.A",
                                   "Ошибочное число записей месячного посуточного архива!",
                                   "Ошибка чтения месячного посуточного архива!", "_d"},
                      BadCountCase{"MinusOne", 2, "2:V.A(-1)",
                                   "Ошибочное число записей годового помесячного архива!",
                                   "Ошибка чтения годового помесячного архива!", "_m"},
                      BadCountCase{"Empty", 3, "3:V.A()",
                                   "Ошибочное число записей архива изменения параметров!",
                                   "Ошибка чтения архива изменения параметров!", "_c"}),
    [](const auto& p) { return std::string(p.param.name); });

struct FirstBlockCase {
    const char* name;
    std::string reply;  // the reply to the records request
    bool endOfArchive;  // the end block: "Архив прочитан" and a break
};

void PrintTo(const FirstBlockCase& c, std::ostream* os) {
    *os << c.name;
}

class FirstBlockTest : public ArchiveTest, public ::testing::WithParamInterface<FirstBlockCase> {};

// The first reply to the records request ends the loop at once; both end as completed
// readings, but with the three records announced missing, so the counts are told.
TEST_P(FirstBlockTest, EndsWithoutRecords) {
    const FirstBlockCase& c = GetParam();
    auto& sim = StartHourly(false);
    // Only the records request is answered differently; the count request still announces 3, which
    // is where "0 из 3" comes from.
    sim.SetReply(":V.0(", c.reply);

    EXPECT_EQ(procedures.ReadHourlyArchive(), ReadingOutcome::Incomplete);

    EXPECT_TRUE(window.errors.empty());
    EXPECT_EQ(window.panels[2],
              "Чтение месячного почасового архива завершено. Получено записей: 0 из 3.");
    EXPECT_EQ(window.panels[1], "Прочитано: 0 из 3");
    RawLines expected;
    expected.Utf8({"Счётчик ТРВ4, №007.", "Месячный почасовой архив.", "Все записи архива."})
        .Raw(Aligned(sim.Archive(0).header, kHourlyWidths))
        .Raw(Aligned(sim.Archive(0).units, kHourlyWidths));
    // The "read" line needs the end block. A reply without the check mark leaves it out, and the
    // file goes straight to the missing count.
    if (c.endOfArchive) expected.Utf8({"Архив прочитан (" + kElapsed + ")."});
    expected.Utf8({"Получено записей: 0 из 3.", kReadingDateLine});
    EXPECT_EQ(ResultBytes("_h"), expected.Bytes());
    const auto kinds = Describe(sim.Requests());
    // An ACK follows a record that was accepted, and here there was none. The break is tied to the
    // end block, so the other case sends neither.
    EXPECT_EQ(CountOf(kinds, "ack"), 0);
    EXPECT_EQ(CountOf(kinds, "break"), c.endOfArchive ? 2 : 0);
    EXPECT_TRUE(window.fits.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstBlockTest,
    ::testing::Values(FirstBlockCase{"WithoutCheckMark", sim::DataReply("0:V.0(1)(2)"), false},
                      FirstBlockCase{"EndBlockAtOnce", sim::DataReply("(CRC Ok)"), true}),
    [](const auto& p) { return std::string(p.param.name); });

struct DamagedBlockCase {
    const char* name;
    sim::Fault damage;     // of the second block, the reply to the first ACK
    bool wholeWhenFramed;  // with replies ending at their frame, the block still arrives whole
};

void PrintTo(const DamagedBlockCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedBlockTest : public ArchiveTest,
                         public ::testing::WithParamInterface<DamagedBlockCase> {};

// A record block that arrives cut short or spoilt never ends the archive as if it were read:
// the records before it are kept and the reading fails. A pause inside a block is waited out
// when replies end at their frame; when a read ends by silence alone, it cuts the block.
TEST_P(DamagedBlockTest, NeverEndsTheArchiveAsRead) {
    const DamagedBlockCase& c = GetParam();
    auto& sim = StartHourly(false);
    const auto& archive = sim.Archive(0);
    // The option select begins with an ACK too: it takes a fault that changes nothing.
    sim.InjectFault({sim::FaultKind::Delay, 0, "\x06", 1});
    // Faults are used up in the order given, so this one meets the ACK sent after the first
    // record. Placed first, it would spoil the option select and the reading would fail before any
    // record.
    sim.InjectFault(c.damage);

    procedures.ReadHourlyArchive();

    RawLines expected;
    expected.Utf8({"Счётчик ТРВ4, №007.", "Месячный почасовой архив.", "Все записи архива."})
        .Raw(Aligned(archive.header, kHourlyWidths))
        .Raw(Aligned(archive.units, kHourlyWidths))
        .Raw(HourlyLine(0));
    // The expected result depends on the reply-end rule in force, so the pause case passes under
    // both rules: three records when replies end at their frame, one when silence ends them.
    if (c.wholeWhenFramed && ReplyEndSetting() == ReplyEndRule::Frame) {
        EXPECT_TRUE(window.errors.empty());
        EXPECT_EQ(window.panels[2], "Чтение месячного почасового архива завершено.");
        expected.Raw(HourlyLine(1)).Raw(HourlyLine(2));
        expected.Utf8({"Архив прочитан (" + kElapsed + ")."});
    } else {
        const std::string failure = "Ошибка чтения записей месячного почасового архива!";
        EXPECT_EQ(window.errors, std::vector<std::string>{failure});
        EXPECT_EQ(window.panels[2], "Ошибка чтения месячного почасового архива!");
        EXPECT_EQ(window.memo.back(), failure + " (" + kElapsed + ").");
        // The spoilt block is neither acknowledged nor asked for again; the single ACK is the one
        // that requested it.
        EXPECT_EQ(CountOf(Describe(sim.Requests()), "ack"), 1);
    }
    // After a failure the file goes from the first record straight to the date. The error text
    // appears in the window's list but not in the file.
    expected.Utf8({kReadingDateLine});
    EXPECT_EQ(ResultBytes("_h"), expected.Bytes());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedBlockTest,
    ::testing::Values(
        DamagedBlockCase{"PauseInsideTheBlock", {sim::FaultKind::SplitReply, 180, "\x06", 1}, true},
        DamagedBlockCase{"BlockCutShort", {sim::FaultKind::CutShort, 0, "\x06", 1}, false},
        DamagedBlockCase{"WrongBlockCheck", {sim::FaultKind::WrongCheck, 0, "\x06", 1}, false}),
    [](const auto& p) { return std::string(p.param.name); });

struct StopCase {
    const char* name;
    bool duringWait;  // stop while the reply is awaited, or right after the ACK was sent
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StopInRecordsTest : public ArchiveTest, public ::testing::WithParamInterface<StopCase> {};

// Stop while the second block is on its way: it is still shown and no further ACK follows.
// A stop that the engine sees before the reply is a failure of the ACK step, still without a
// message box.
TEST_P(StopInRecordsTest, StopWhileABlockIsAwaited) {
    const StopCase& c = GetParam();
    auto& sim = StartHourly(true);
    // Without this the hook below would not run while a reply is awaited, and the case that stops
    // during the wait could not happen.
    context.Exchange.PumpMessagesDuringWait = true;
    std::size_t sentSeen = 0;
    int callsSinceSend = 0;
    onProcessMessages = [&] {
        const auto sent = window.log.SentLines();
        // A longer list of sent lines means a new request went out, so the count restarts. Call 1
        // then falls right after the send and call 2 falls within the wait for its reply.
        if (sent.size() != sentSeen) {
            sentSeen = sent.size();
            callsSinceSend = 0;
        }
        ++callsSinceSend;
        // Header lines, units and the first record are shown; the ACK for the second is out.
        const bool awaitingSecond = window.memo.size() == 6 && sent.back().ends_with(" <-- \x06");
        if (awaitingSecond && callsSinceSend >= (c.duringWait ? 2 : 1))
            context.Exchange.StopRequested = true;
    };

    procedures.ReadHourlyArchive();

    EXPECT_TRUE(window.errors.empty());
    const auto kinds = Describe(sim.Requests());
    EXPECT_EQ(CountOf(kinds, "ack"), 1);
    EXPECT_EQ(CountOf(kinds, "break"), 0);
    const std::string stopped = "Чтение прервано (" + kElapsed + ").";
    RawLines h;
    h.Utf8({"Счётчик ТРВ4, №007.", "Месячный почасовой архив.", "Все записи архива."})
        .Raw(Aligned(sim.Archive(0).header, kHourlyWidths))
        .Raw(Aligned(sim.Archive(0).units, kHourlyWidths))
        .Raw(HourlyLine(0));
    std::vector<std::string> ae = {"Счётчик ТРВ4, №007.",
                                   "Нештатные ситуации из месячного почасового архива.",
                                   "Все записи архива.", "Дата                Нештатная ситуация "};
    // The block already on its way is taken in, so its row and its three situations are in the
    // files before the line about the interruption.
    if (c.duringWait) {
        h.Raw(HourlyLine(1));
        ae.insert(
            ae.end(),
            {"2026-12-15,12:00:00 Произошел сброс процессора по сторожевому таймеру WDT",
             "2026-12-15,12:00:00 Канал измерения объема 1 неисправен",
             "2026-12-15,12:00:00 Значение давления находится в интервале  Р.ВПП - Pmax", stopped});
        EXPECT_EQ(window.panel2History.back(),
                  "Чтение месячного почасового архива прервано пользователем.");
        EXPECT_TRUE(window.memo.back().starts_with("Дата считывания: "));
    } else {
        // The first record has no situations, so the report also gets the line saying there are
        // none, after the interruption line. Window and panel call this an error, while both files
        // call it interrupted.
        ae.insert(ae.end(), {stopped, "\rЗа данный период нештатных ситуаций нет!\r"});
        EXPECT_EQ(window.panel2History.back(), "Ошибка чтения месячного почасового архива!");
        EXPECT_EQ(window.memo.back(), "Ошибка команды ACK! (" + kElapsed + ").");
    }
    h.Utf8({stopped, kReadingDateLine});
    ae.push_back(kReadingDateLine);
    EXPECT_EQ(ResultBytes("_h"), h.Bytes());
    EXPECT_EQ(ResultBytes("_ae"), ResultFileBytes(ae));
}

INSTANTIATE_TEST_SUITE_P(Cases, StopInRecordsTest,
                         ::testing::Values(StopCase{"DuringTheWait", true},
                                           StopCase{"BeforeTheWait", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// What differs between the archives other than the hourly one; titleLetter stands where the hourly
// reading shows "H".
struct OtherArchiveCase {
    int archive;
    std::string nameLine;
    std::string titleLetter;
    std::string completed;
    std::string suffix;
    std::vector<int> widths;
};

void PrintTo(const OtherArchiveCase& c, std::ostream* os) {
    *os << "archive " << c.archive;
}

class OtherArchiveTest : public ArchiveTest,
                         public ::testing::WithParamInterface<OtherArchiveCase> {};

// Daily, monthly and changes archives: their name line, columns, progress, title and file;
// no report of situations.
TEST_P(OtherArchiveTest, ReadsTheWholeArchive) {
    const OtherArchiveCase& c = GetParam();
    auto& sim = StartMeter(SmallArchives());
    window.archiveIndex = c.archive;
    const std::string n = std::to_string(c.archive);

    procedures.ReadArchive(c.archive);

    EXPECT_TRUE(window.errors.empty());
    const auto requests = sim.Requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), Frame("R1", n + ":V.A(3;;;1)")),
              requests.end());
    EXPECT_NE(std::find(requests.begin(), requests.end(), Frame("R1", n + ":V.0(3;;;1)")),
              requests.end());
    const auto& archive = sim.Archive(c.archive);
    // Both records are indexed below, so a different number has to end the test here.
    ASSERT_EQ(archive.records.size(), 2u);
    EXPECT_EQ(ResultBytes(c.suffix),
              RawLines()
                  .Utf8({"Счётчик ТРВ4, №007.", c.nameLine, "Все записи архива."})
                  .Raw(Aligned(archive.header, c.widths))
                  .Raw(Aligned(archive.units, c.widths))
                  .Raw(Aligned(archive.records[0], c.widths))
                  .Raw(Aligned(archive.records[1], c.widths))
                  .Utf8({"Архив прочитан (" + kElapsed + ").", kReadingDateLine})
                  .Bytes());
    EXPECT_FALSE(HasResultFile("_ae"));
    // No bracket follows the counts, because situations are counted for the hourly archive alone;
    // the panel is not refitted either.
    EXPECT_EQ(window.panels[1], "Прочитано: 2 из 2");
    EXPECT_TRUE(window.fits.empty());
    EXPECT_EQ(window.titles,
              (std::vector<std::string>{c.titleLetter + ": 1/2 - TRV4_Monitor",
                                        c.titleLetter + ": 2/2 - TRV4_Monitor", "TRV4_Monitor"}));
    EXPECT_EQ(window.panels[2], c.completed);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, OtherArchiveTest,
    ::testing::Values(
        OtherArchiveCase{1, "Месячный посуточный архив.", "D",
                         "Чтение месячного посуточного архива завершено.", "_d", kDailyWidths},
        // The monthly archive's name line has no closing period.
        OtherArchiveCase{2, "Годовой помесячный архив", "M",
                         "Чтение годового помесячного архива завершено.", "_m", kDailyWidths},
        OtherArchiveCase{3, "Архив изменений параметров.", "C",
                         "Чтение архива изменения параметров завершено.", "_c", kChangesWidths}),
    [](const auto& p) { return "Archive" + std::to_string(p.param.archive); });

}  // namespace
}  // namespace trv4::test
