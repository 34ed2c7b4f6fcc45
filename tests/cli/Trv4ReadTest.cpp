// trv4-read's readings: what it reads, writes and prints, the typed code, cancel and Ctrl+C.

#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <regex>

#include "Trv4ReadFixture.h"
#include "protocol/AccessCodeMask.h"
#include "protocol/Settings.h"

namespace trv4::test {
namespace {

using sim::ToCp1251;

// Runs the trv4-read program as a child process against a simulated meter and judges the reading
// from outside: by exit status, the two output streams, the result files, the log and the requests
// the meter recorded. A test sets up its meter first, then builds the arguments, starts the child
// and waits for it before looking at the files. That order matters because the fixture creates its
// meter on the first call of Meter() and ignores a configuration passed later, and ReadingArgs()
// makes such a call itself. Expected texts are UTF-8 literals, converted with ToCp1251 where the
// text files or the log hold them.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(Trv4ReadTest, CurrentDataIsPrintedAndSaved) {
    // The value is planted in the meter before the run, so finding 4.12 in the output and the log
    // shows that it came over the line.
    Meter().SetValue("2:190.0", {"4.12"});
    auto child = Run(ReadingArgs({"current"}));

    ASSERT_EQ(child->Wait(), 0) << child->Err();
    EXPECT_EQ(child->Err(), "");
    const auto files = Files("_curr");
    ASSERT_EQ(files.size(), 1u);
    // The value lines of the file, then where the file went.
    const auto out = Lines(child->Out());
    // Seven value lines and one path make eight; the size is asserted first because out[7] is read
    // below.
    ASSERT_EQ(out.size(), 8u) << child->Out();
    EXPECT_EQ(out[1], "              Версия ПО: 4.12");
    EXPECT_EQ(out[7], files[0].string());
    const std::string file = ReadBytes(files[0]);
    // Standard output is UTF-8 and the file is CP1251, so a printed row is converted before it is
    // looked for. Only rows 0 to 6 are compared: row 7 is the path, which is not among the values.
    for (int row = 0; row < 7; ++row) {
        EXPECT_TRUE(Contains(file, ToCp1251(out[static_cast<std::size_t>(row)]) + "\r\n"))
            << out[static_cast<std::size_t>(row)];
    }
    // The exchange went to the log in the folder, CR-ended, and the meter's session is left to
    // end by itself as after the window's reading.
    const std::string log = ReadBytes(dir.path() / "TRV4_Monitor.log");
    EXPECT_TRUE(Contains(log, " <-- /?!<CR><LF>\r")) << log;
    EXPECT_TRUE(Contains(log, " --> <STX>2:190.0(4.12)<ETX>")) << log;
    EXPECT_EQ(Meter().BreaksSeen(), 0);
}

// A meter behind a serial device server: the address goes where a port name would.
TEST_F(Trv4ReadTest, ReadsThroughAnRfc2217Server) {
    sim::MeterConfig config = SmallMeter();
    config.transport = sim::Transport::Rfc2217;
    // This first call fixes the transport. ReadingArgs() then gets the same meter, and its
    // DevicePath() supplies the server's address for --port.
    Meter(config).SetValue("2:190.0", {"4.12"});
    auto child = Run(ReadingArgs({"current"}));

    ASSERT_EQ(child->Wait(), 0) << child->Err();
    EXPECT_EQ(Lines(child->Out()).at(1), "              Версия ПО: 4.12");
    EXPECT_EQ(Files("_curr").size(), 1u);
    const std::string log = ReadBytes(dir.path() / "TRV4_Monitor.log");
    EXPECT_TRUE(Contains(log, " " + Meter().DevicePath() + " --> <STX>2:190.0(4.12)<ETX>")) << log;
    EXPECT_EQ(Meter().Rfc2217Seen().violations, 0);
}

// One period on the command line and what it must lead to: the body of the R1 request for the
// record count, the line naming the period in the listing, and the number of records listed.
struct PeriodCase {
    const char* name;
    std::vector<std::string> args;
    const char* countRequest;
    const char* periodLine;
    std::size_t records;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it in its messages; without
// it the struct would be shown as raw bytes.
void PrintTo(const PeriodCase& c, std::ostream* os) {
    *os << c.name;
}

class ArchivePeriodTest : public Trv4ReadTest, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(ArchivePeriodTest, ReadsTheArchiveOverThePeriodGiven) {
    const PeriodCase& c = GetParam();
    auto child = Run(ReadingArgs(c.args));

    ASSERT_EQ(child->Wait(), 0) << child->Err();
    EXPECT_EQ(child->Err(), "");
    const auto requests = Meter().Requests();
    // The bounds must reach the meter in the count request itself; filtering a whole archive after
    // reading it would fail here.
    EXPECT_NE(std::find(requests.begin(), requests.end(), sim::CommandFrame("R1", c.countRequest)),
              requests.end());
    const auto listing = Files("_h");
    const auto report = Files("_ae");
    ASSERT_EQ(listing.size(), 1u);
    ASSERT_EQ(report.size(), 1u);
    // An hourly reading makes two files, and the report's path is printed before the listing's.
    EXPECT_EQ(Lines(child->Out()),
              (std::vector<std::string>{report[0].string(), listing[0].string()}));
    const std::string text = ReadBytes(listing[0]);
    EXPECT_TRUE(Contains(text, "\r\n" + ToCp1251(c.periodLine) + "\r\n")) << text;
    // Heading (3 lines), names, units, the records, the end line, the reading date.
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
              5 + c.records + 2);
    EXPECT_EQ(requests.back(), sim::CommandFrame("B0", ""));
}

// SmallMeter holds five hourly records, 09:00 to 13:00 on 2026-12-15. The period 10:00 to 12:59
// therefore takes in 10:00, 11:00 and 12:00, three records, and its listing has 5 + 3 + 2 = 10
// lines against 12 for the whole archive.
INSTANTIATE_TEST_SUITE_P(
    Hourly, ArchivePeriodTest,
    ::testing::Values(PeriodCase{"Whole", {"hourly"}, "0:V.A(3;;;1)", "Все записи архива.", 5},
                      PeriodCase{
                          "Period",
                          {"--from", "2026-12-15 10:00", "--to", "2026-12-15 12:59", "hourly"},
                          "0:V.A(3;2026-12-15,10:00:00;2026-12-15,12:59:00;1)",
                          "Период с 2026-12-15,10:00:00 по 2026-12-15,12:59:00.",
                          3}),
    [](const auto& p) { return std::string(p.param.name); });

struct OneArchiveCase {
    const char* word;
    char archive;                    // the digit of its requests
    std::vector<std::string> files;  // the result files, in the order printed
    const char* listingHeading;      // the archive's name as its listing gives it
};

void PrintTo(const OneArchiveCase& c, std::ostream* os) {
    *os << c.word;
}

class OneArchiveTest : public Trv4ReadTest, public ::testing::WithParamInterface<OneArchiveCase> {};

// Each archive's word reads that archive and no other.
TEST_P(OneArchiveTest, ReadsTheArchiveItNames) {
    const OneArchiveCase& c = GetParam();
    auto child = Run(ReadingArgs({c.word, "--quiet"}));

    ASSERT_EQ(child->Wait(), 0) << child->Err();
    std::string counted;
    for (const auto& request : Meter().Requests()) {
        const auto at = request.find(":V.A(3;;;1)");
        if (at != std::string::npos) counted += request[at - 1];
    }
    EXPECT_EQ(counted, std::string(1, c.archive));
    std::vector<std::string> expected;
    for (const std::string& suffix : c.files) {
        const auto files = Files(suffix);
        ASSERT_EQ(files.size(), 1u) << suffix;
        expected.push_back(files[0].string());
    }
    EXPECT_EQ(Lines(child->Out()), expected);
    const std::string listing = ReadBytes(expected.back());
    EXPECT_TRUE(Contains(listing, ToCp1251(c.listingHeading))) << listing;
}

INSTANTIATE_TEST_SUITE_P(
    Words, OneArchiveTest,
    ::testing::Values(OneArchiveCase{"hourly", '0', {"_ae", "_h"}, "Месячный почасовой архив"},
                      OneArchiveCase{"daily", '1', {"_d"}, "Месячный посуточный архив"},
                      OneArchiveCase{"monthly", '2', {"_m"}, "Годовой помесячный архив"},
                      OneArchiveCase{"changes", '3', {"_c"}, "Архив изменений параметров"}),
    [](const auto& p) { return std::string(p.param.word); });

TEST_F(Trv4ReadTest, AllReadsTheFourArchivesInTheWindowsOrder) {
    auto child = Run(ReadingArgs({"all", "--quiet"}));

    ASSERT_EQ(child->Wait(), 0) << child->Err();
    EXPECT_EQ(child->Err(), "");
    std::vector<int> counted;
    for (const auto& request : Meter().Requests()) {
        // The archive's number is the character just before the match: "0:V.A(3;;;1)" gives 0.
        // Other requests do not match and are passed over, so the list keeps the order of the
        // count requests.
        const auto at = request.find(":V.A(3;;;1)");
        if (at != std::string::npos) counted.push_back(request[at - 1] - '0');
    }
    EXPECT_EQ(counted, (std::vector<int>{0, 1, 2, 3}));
    std::vector<std::string> expected;
    // Five files come from four archives because the hourly one also yields the _ae report. The
    // list is in the order in which the paths must be printed.
    for (const char* suffix : {"_ae", "_h", "_d", "_m", "_c"}) {
        const auto files = Files(suffix);
        ASSERT_EQ(files.size(), 1u) << suffix;
        expected.push_back(files[0].string());
    }
    EXPECT_EQ(Lines(child->Out()), expected);
    EXPECT_EQ(Meter().BreaksSeen(), 8);  // each archive's end, the break sent twice
}

// The meter announces more records than it has: the reading ends as completed would, but the
// exit status is 1 and the counts are on standard error.
TEST_F(Trv4ReadTest, AnIncompleteArchiveExitsWithOneAndTheCounts) {
    Meter().SetReply("0:V.A", sim::DataReply("0:V.A(7)"), 1);
    auto child = Run(ReadingArgs({"hourly", "--quiet"}));
    EXPECT_EQ(child->Wait(), 1);
    EXPECT_EQ(child->Err(), "Получено записей: 5 из 7.\n");
    ASSERT_EQ(Files("_h").size(), 1u);
}

// A set allowance carries a reading of a meter whose replies come 700 ms late; the session's
// tries of a cable (300 ms) would not.
TEST_F(Trv4ReadTest, ASetReplyAllowanceReadsASlowMeter) {
    sim::MeterConfig config = SmallMeter();
    config.replyDelayMs = 700;
    Meter(config);
    auto child = Run(ReadingArgs({"--reply-allowance", "1500", "current", "--quiet"}));
    EXPECT_EQ(child->Wait(), 0) << child->Err();
    // One sign-on means that the first try was given time enough; a reading that succeeded only
    // after repeating it would fail here.
    EXPECT_EQ(Meter().SignOnsSeen(), 1);
    // An allowance of 60001 is refused with status 2, which is distinct from the status 1 of a
    // failed reading.
    EXPECT_EQ(Run(ReadingArgs({"--reply-allowance", "60001", "current"}))->Wait(), 2);
}

// A meter that takes neither the default nor the derived code: the code typed is the third.
class TypedCodeTest : public Trv4ReadTest {
protected:
    // The meter has to exist with its single accepted code before a test body calls ReadingArgs(),
    // which would otherwise create one with the default settings.
    void SetUp() override {
        sim::MeterConfig config = SmallMeter();
        config.acceptedCodes = {"54321"};
        Meter(config);
    }
    void ExpectReadWithTheTypedCode(ChildProcess& child) {
        ASSERT_EQ(child.Wait(), 0) << child.Err();
        const std::string d = DefaultAccessCode();
        // The full sequence is compared: the default code three times, the derived one three
        // times, then the typed code once. An extra try or another order fails.
        EXPECT_EQ(Meter().CodesSeen(),
                  (std::vector<std::string>{d, d, d, "02027", "02027", "02027", "54321"}));
        EXPECT_EQ(Files("_curr").size(), 1u);
        const std::string log = ReadBytes(dir.path() / "TRV4_Monitor.log");
        // The log must show that a code was sent, but only in its masked form.
        EXPECT_TRUE(Contains(log, "3:170.0(" + MaskAccessCode("54321") + ")"));
        EXPECT_FALSE(Contains(log, "54321"));
    }
};

TEST_F(TypedCodeTest, ComesFromTheFirstLineOfAPipe) {
    ChildProcess::Options options;
    // The CR LF must be stripped, since the meter has to see exactly 54321, and the second line
    // must not be taken as a code.
    options.input = "54321\r\nmore\n";
    auto child = Run(ReadingArgs({"current"}), options);
    ExpectReadWithTheTypedCode(*child);
    // With a pipe as input no prompt is written, unlike at a terminal.
    EXPECT_EQ(child->Err(), "");
}

TEST_F(TypedCodeTest, IsAskedAtATerminalWithoutEcho) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ChildProcess::Options options;
    options.inputFd = slave;
    // TIOCSCTTY needs a session leader without a controlling terminal, so setsid() has to come
    // first.
    options.beforeExec = [slave] {
        // Its own session, with the terminal as the controlling one, as a shell would give it.
        return ::setsid() >= 0 && ::ioctl(slave, TIOCSCTTY, 0) == 0;
    };
    auto child = Run(ReadingArgs({"current"}), options);
    ::close(slave);

    const std::string prompt = "Введите код доступа Code1: ";
    // Typing waits for the prompt, because bytes written earlier could be echoed while the
    // terminal's echo was still on.
    ASSERT_TRUE(Eventually([&] { return child->Err() == prompt; })) << child->Err();
    const std::string typed = "54321\n";
    ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ExpectReadWithTheTypedCode(*child);

    // What the terminal showed: the line end, not the code.
    std::string shown;
    char buffer[256];
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    // The master is non-blocking, so read() returns -1 once nothing is left and the loop ends
    // instead of hanging.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
    ::close(master);
    EXPECT_FALSE(Contains(shown, "54321")) << shown;
}

// No code at all, or an empty line: the window's cancel.
class CancelTest : public Trv4ReadTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CancelTest, EndsTheReadingAsTheWindowsCancel) {
    sim::MeterConfig config = SmallMeter();
    config.acceptedCodes = {"54321"};
    Meter(config);
    ChildProcess::Options options;
    // The empty parameter leaves options.input unset, which is the case without a line; "\n"
    // supplies a line with nothing in it.
    if (*GetParam() != '\0') options.input = GetParam();
    auto child = Run(ReadingArgs({"current"}), options);

    EXPECT_EQ(child->Wait(), 1);
    EXPECT_EQ(child->Err(), "Отмена чтения данных!\n");
    const auto files = Files("_curr");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Lines(child->Out()), std::vector<std::string>{files[0].string()});
    // Six codes are the three default and three derived tries; after the cancel no seventh is
    // sent.
    EXPECT_EQ(Meter().CodesSeen().size(), 6u);
}

// Test names may hold only letters, digits and underscores, so the parameters are given words
// instead of being used as names.
INSTANTIATE_TEST_SUITE_P(Input, CancelTest, ::testing::Values("", "\n"), [](const auto& p) {
    return std::string(*p.param == '\0' ? "NoLine" : "EmptyLine");
});

TEST_F(Trv4ReadTest, CtrlCMidArchiveStopsWritesTheFileAndSendsTheBreak) {
    sim::MeterConfig config = SmallMeter();
    // With 300 records the archive is still being read when the signals arrive.
    config.recordCounts = {300, 1, 1, 1};
    Meter(config);
    auto child = Run(ReadingArgs({"hourly"}));
    // Counts the single-byte ACK requests (0x06) the meter has received so far. Waiting for three
    // shows that the exchange is well under way before the interrupt.
    const auto acks = [&] {
        const auto requests = Meter().Requests();
        return std::count(requests.begin(), requests.end(), std::string(1, '\x06'));
    };
    ASSERT_TRUE(Eventually([&] { return acks() >= 3; }));

    child->Signal(SIGINT);
    child->Signal(SIGINT);  // a second one changes nothing

    ASSERT_EQ(child->Wait(), 3) << child->Err();
    EXPECT_EQ(child->Err(), "");  // a stop is no failure
    const auto files = Files("_h");
    ASSERT_EQ(files.size(), 1u);
    const std::string text = ReadBytes(files[0]);
    // The interruption line must be followed directly by the reading date, and that must close the
    // file. The pattern is converted to CP1251 as well, since it is matched against raw bytes.
    EXPECT_TRUE(std::regex_search(
        text, std::regex(ToCp1251("\r\nЧтение прервано \\(") + R"(\d\d:\d\d:\d\d\)\.\r\n)" +
                         ToCp1251("Дата считывания: ") + R"([^\r]*\r\n$)")))
        << text;
    // Fewer than 100 lines out of 300 records shows that the reading stopped early.
    EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 100);
    // The break ends the exchange: nothing follows it.
    const auto requests = Meter().Requests();
    // Guards the unsigned subtraction below: with fewer than two requests, size() - 2 would wrap
    // round.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[requests.size() - 1], sim::CommandFrame("B0", ""));
    EXPECT_EQ(requests[requests.size() - 2], sim::CommandFrame("B0", ""));
    EXPECT_EQ(Lines(child->Out()).size(), 2u);  // the report and the listing
}

TEST_F(Trv4ReadTest, CsvBesideTheArchiveFileHoldsTheRecordsAsSent) {
    // Header, units and records are matched by position, twelve entries in each. The second record
    // carries a quote and a comma to exercise the CSV quoting.
    sim::ArchiveData data;
    data.header = {ToCp1251("№"),    "Vb", ToCp1251("Vр"), "p",  "T",  "K",
                   ToCp1251("Дата"), "S1", "S2",           "Sp", "ST", "Ss"};
    data.units = {"", ToCp1251("м3"), ToCp1251("м3"), ToCp1251("кПа"), "C", "", "", "", "", "", "",
                  ""};
    data.records = {
        {"1", "10.5", "9.8", "101.3", "2.5", "1.01", "2026-12-15,12:00:00", "0", "0", "0", "0",
         "00"},
        {"2", "a\"b", "x,y", "101.3", "2.5", "1.01", "2026-12-15,13:00:00", "1", "0", "1", "0",
         "82"},
    };
    // Archive 0 is the hourly one, the same number that stands in its 0:V.A requests.
    Meter().SetArchive(0, data);
    auto child = Run(ReadingArgs({"--csv", "hourly"}));

    ASSERT_EQ(child->Wait(), 0) << child->Err();
    const auto text = Files("_h");
    const auto csv = Files("_h", ".csv");
    ASSERT_EQ(text.size(), 1u);
    ASSERT_EQ(csv.size(), 1u);
    EXPECT_EQ(csv[0].stem(), text[0].stem());
    EXPECT_EQ(Lines(child->Out()).back(), csv[0].string());
    // The bytes are compared whole, so the CSV must be UTF-8 although the meter sent CP1251. A
    // unit follows its name after a comma only when there is one: "T, C" but "K". Every field is
    // quoted and an inner quote doubled, so a"b becomes "a""b". The last column is not among the
    // meter's twelve: it is empty for the first record and holds three texts joined by "; " for
    // the second. The double space inside the last text is part of the expected bytes.
    EXPECT_EQ(ReadBytes(csv[0]),
              "\"№\",\"Vb, м3\",\"Vр, м3\",\"p, кПа\",\"T, C\",\"K\",\"Дата\",\"S1\",\"S2\","
              "\"Sp\",\"ST\",\"Ss\",\"Нештатные ситуации\"\r\n"
              "\"1\",\"10.5\",\"9.8\",\"101.3\",\"2.5\",\"1.01\",\"2026-12-15,12:00:00\",\"0\","
              "\"0\",\"0\",\"0\",\"00\",\"\"\r\n"
              "\"2\",\"a\"\"b\",\"x,y\",\"101.3\",\"2.5\",\"1.01\",\"2026-12-15,13:00:00\",\"1\","
              "\"0\",\"1\",\"0\",\"82\",\"Произошел сброс процессора по сторожевому таймеру WDT; "
              "Канал измерения объема 1 неисправен; Значение давления находится в интервале  "
              "Р.ВПП - Pmax\"\r\n");
}

}  // namespace
}  // namespace trv4::test
