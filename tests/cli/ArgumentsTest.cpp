// trv4-read's command line: every way to get it wrong, --list-ports, --help and --version.

#include <algorithm>
#include <ctime>

#include "Trv4ReadFixture.h"
#include "ports/PortListPosix.h"

namespace trv4::test {
namespace {

// One refused command line. The rows carry placeholder words because they are built before the
// meter and the folder of a test exist; the test body swaps in the real values just before it
// starts the program.
struct BadArguments {
    const char* name;
    std::vector<std::string> args;  // "PORT" and "DIR" stand for a real port and folder
    const char* message;            // part of what standard error must say
};

// GoogleTest finds this through the namespace of the type and prints the case's name where it
// would otherwise dump the bytes of the struct.
void PrintTo(const BadArguments& c, std::ostream* os) {
    *os << c.name;
}

// Worked out at run time, since a year written into the table would stop being a future one.
// tm_year counts from 1900: in 2026 it is 126, and the result is "2027".
std::string NextYear() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return std::to_string(tm.tm_year + 1900 + 1);
}

// Both a bad serial and a bad year are answered with this one text, so four rows share it.
const char* const kBadMeter = "Неверный заводской номер или год изготовления счётчика!";

// WithParamInterface adds just the parameter: the fixture already derives from ::testing::Test,
// and TestWithParam would bring in that base a second time.
class BadArgumentsTest : public Trv4ReadTest, public ::testing::WithParamInterface<BadArguments> {};

TEST_P(BadArgumentsTest, AreRefusedWithStatus2BeforeAnythingIsSent) {
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args) {
        // Only an argument that equals a placeholder as a whole is swapped, so "--port" passes
        // through untouched. Meter() creates the simulated meter on its first call, which means
        // the port is there before the program starts.
        if (arg == "PORT")
            args.push_back(Meter().DevicePath());
        else if (arg == "DIR")
            args.push_back(dir.path().string());
        else if (arg == "NEXT_YEAR")
            args.push_back(NextYear());
        else
            args.push_back(arg);
    }
    auto child = Run(args);

    // The exit is awaited before the output is looked at. The checks are EXPECT, not ASSERT, so a
    // wrong status still lets the messages be compared and printed.
    EXPECT_EQ(child->Wait(), 2);
    const std::string err = child->Err();
    EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
    EXPECT_NE(err.find("usage: trv4-read --port PORT"), std::string::npos) << err;
    EXPECT_EQ(child->Out(), "");
    EXPECT_TRUE(Meter().Requests().empty());
    // Readings store their results under TXT in the --dir folder; a refusal must come before that
    // folder is made.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "TXT"));
}

// A valid reading that lacks only its WHAT. A row built on it therefore has just the mistake it
// adds; rows that leave out or change one of these options spell out their whole command line.
const std::vector<std::string> kMeter = {"--port", "PORT", "--serial", "7",
                                         "--year", "2020", "--dir",    "DIR"};

// Appends to a copy, so kMeter stays the same for the next row. Nothing is replaced:
// With({"--port", "PORT", "current"}) holds --port twice, which is what TwoPorts needs.
std::vector<std::string> With(std::vector<std::string> args) {
    std::vector<std::string> all = kMeter;
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// Each row's name becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores. In the period rows one end is malformed and the other well formed, and
// the message must name the bad one: 2026-02-30 is in no calendar, and 24:00 is past the last
// hour.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadArgumentsTest,
    ::testing::Values(
        BadArguments{"Nothing", {}, "--port is required"},
        BadArguments{"NoPort", {"--serial", "7", "--year", "2020", "current"}, "--port"},
        BadArguments{"EmptyPort",
                     {"--port", "", "--serial", "7", "--year", "2020", "current"},
                     "--port must name a port"},
        BadArguments{"TwoPorts", With({"--port", "PORT", "current"}), "--port"},
        BadArguments{"NoSerial", {"--port", "PORT", "--year", "2020", "current"}, "--serial"},
        BadArguments{"NoYear", {"--port", "PORT", "--serial", "7", "current"}, "--year"},
        BadArguments{"NoWhat", With({}), "WHAT is required"},
        BadArguments{"UnknownWhat", With({"weekly"}), "weekly"},
        BadArguments{"TwoWhats", With({"current", "hourly"}), "hourly"},
        BadArguments{"UnknownOption", With({"--fast", "current"}), "--fast"},
        BadArguments{"Serial999999",
                     {"--port", "PORT", "--serial", "999999", "--year", "2020", "current"},
                     kBadMeter},
        BadArguments{"SerialNotANumber",
                     {"--port", "PORT", "--serial", "12a", "--year", "2020", "current"},
                     kBadMeter},
        BadArguments{"Year2006",
                     {"--port", "PORT", "--serial", "7", "--year", "2006", "current"},
                     kBadMeter},
        BadArguments{"YearToCome",
                     {"--port", "PORT", "--serial", "7", "--year", "NEXT_YEAR", "current"},
                     kBadMeter},
        BadArguments{"FromWithoutTo", With({"--from", "2026-12-15 10:00", "hourly"}), "--to"},
        BadArguments{"ToWithoutFrom", With({"--to", "2026-12-15 10:00", "hourly"}), "--from"},
        BadArguments{"PeriodWithoutTime",
                     With({"--from", "2026-12-15", "--to", "2026-12-15 11:00", "hourly"}),
                     "--from expects"},
        BadArguments{"NoSuchDate",
                     With({"--from", "2026-12-15 10:00", "--to", "2026-02-30 11:00", "daily"}),
                     "--to expects"},
        BadArguments{"NoSuchHour",
                     With({"--from", "2026-12-15 24:00", "--to", "2026-12-15 11:00", "daily"}),
                     "--from expects"},
        BadArguments{"PeriodForCurrentData",
                     With({"--from", "2026-12-15 10:00", "--to", "2026-12-15 11:00", "current"}),
                     "archives only"},
        BadArguments{"NoSuchFolder",
                     {"--port", "PORT", "--serial", "7", "--year", "2020", "--dir",
                      "/nonexistent/trv4", "current"},
                     "no such folder"},
        BadArguments{"ListPortsWithAReading", {"--list-ports", "--port", "PORT"}, "--port"},
        BadArguments{"FindMeterWithAReading", {"--find-meter", "current"}, "excludes WHAT"},
        BadArguments{"DialALetter", With({"--dial", "+7900ABC", "current"}),
                     "--dial expects a telephone number"},
        BadArguments{"DialAnotherCommand", With({"--dial", "123;ATH", "current"}),
                     "--dial expects a telephone number"},
        BadArguments{"DialOverTheNetwork",
                     {"--port", "tcp://127.0.0.1:4001", "--dial", "+79001234567", "--serial", "7",
                      "--year", "2020", "current"},
                     "--dial needs a local serial port"},
        BadArguments{"InitWithoutDial", With({"--modem-init", "ATZ", "current"}), "--dial"},
        BadArguments{"InitOfTwoLines",
                     With({"--dial", "+79001234567", "--modem-init", "ATZ\rATH", "current"}),
                     "--modem-init expects"},
        BadArguments{"DialTimeoutZero",
                     With({"--dial", "+79001234567", "--dial-timeout", "0", "current"}),
                     "--dial-timeout"},
        BadArguments{"HangUpByAnotherWay",
                     With({"--dial", "+79001234567", "--hangup", "ath", "current"}), "--hangup"},
        BadArguments{"HangUpWithoutDial", With({"--hangup", "dtr", "current"}), "--dial"},
        // Without &D2 a DTR drop would not end the call.
        BadArguments{"HangUpByDtrWithoutAmpersandD2",
                     With({"--dial", "+79001234567", "--modem-init", "ATE0V1&D0", "--hangup", "dtr",
                           "current"}),
                     "--hangup dtr needs &D2"}),
    [](const auto& p) { return std::string(p.param.name); });

// The expected list comes from calling FindSerialPorts here with the same extra ports the program
// gets through its environment. Serial ports the machine really has appear on both sides, so the
// test doesn't depend on the machine. The order must match too.
TEST_F(Trv4ReadTest, ListPortsPrintsWhatTheWindowLists) {
    const std::string extra = "/dev/trv4-a:/dev/trv4-b";
    ChildProcess::Options options;
    options.environment = {"TRV4_EXTRA_PORTS=" + extra};
    auto child = Run({"--list-ports"}, options);

    ASSERT_EQ(child->Wait(), 0);
    std::vector<std::string> names;
    for (const PortEntry& port : FindSerialPorts(PortRoots{}, extra)) names.push_back(port.name);
    EXPECT_EQ(Lines(child->Out()), names);
}

// Help that was asked for is a success on standard output, unlike the usage text after a refusal,
// which goes to standard error with status 2.
TEST_F(Trv4ReadTest, HelpAndVersionGoToStandardOutput) {
    auto help = Run({"--help"});
    EXPECT_EQ(help->Wait(), 0);
    for (const char* part : {"usage: trv4-read", "--find-meter", "--dial NUMBER",
                             "Exit status:", "4  the port could not be opened"}) {
        EXPECT_NE(help->Out().find(part), std::string::npos) << part;
    }
    // Wrapped for a terminal of 100 columns (UTF-8: a character is its first byte).
    for (const std::string& line : Lines(help->Out())) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are left out. The Cyrillic "и" is D0
        // B8: D0 & C0 gives C0 and counts, B8 & C0 gives 80 and doesn't, so its two bytes make one
        // column.
        const auto columns = std::count_if(line.begin(), line.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        });
        EXPECT_LE(columns, 100) << line;
    }
    auto version = Run({"--version"});
    EXPECT_EQ(version->Wait(), 0);
    // Just the prefix is compared, so a new version number doesn't break the test.
    EXPECT_TRUE(version->Out().starts_with("trv4-read ")) << version->Out();
}

}  // namespace
}  // namespace trv4::test
