// The mapping of the port's line settings onto termios.

#include <gtest/gtest.h>
#include <termios.h>

#include <functional>
#include <string>

#include "link/serial/SerialDevicePosix.h"

namespace trv4 {
namespace {

template <class Case>
requires requires(const Case& c) {
    c.Name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.Name;
}

// A cooked terminal with settings that must all go.
termios CookedTerminal() {
    termios tio{};
    tio.c_iflag = ICRNL | INLCR | ISTRIP | IXON | IXANY | INPCK;
    tio.c_oflag = OPOST | ONLCR;
    tio.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
    tio.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 5;
    cfsetispeed(&tio, B300);
    cfsetospeed(&tio, B300);
    return tio;
}

struct Mapping {
    const char* Name;
    LineSettings Settings;
    speed_t Speed;
    tcflag_t Cflag;  // CSIZE, parity, stop and flow bits
    tcflag_t Iflag;  // flow and parity-check bits
};

constexpr tcflag_t kCflagBits = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR;
constexpr tcflag_t kIflagBits = IXON | IXOFF | IXANY | INPCK;

class MappingTest : public ::testing::TestWithParam<Mapping> {};

TEST_P(MappingTest, GivesARawLineWithTheseSettings) {
    const Mapping& m = GetParam();
    termios tio = CookedTerminal();
    std::string error;
    ASSERT_TRUE(MakeTermios(m.Settings, tio, error)) << error;

    EXPECT_EQ(cfgetospeed(&tio), m.Speed);
    EXPECT_EQ(cfgetispeed(&tio), m.Speed);
    EXPECT_EQ(tio.c_cflag & kCflagBits, m.Cflag);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(tio.c_iflag & kIflagBits, m.Iflag);
    EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
}

LineSettings With(std::function<void(LineSettings&)> change) {
    LineSettings s;
    change(s);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MappingTest,
    ::testing::Values(
        Mapping{"Defaults9600_8N1", LineSettings{}, B9600, CS8, 0},
        Mapping{"Meter19200", With([](LineSettings& s) { s.BaudRate = 19200; }), B19200, CS8, 0},
        Mapping{"Fast", With([](LineSettings& s) { s.BaudRate = 115200; }), B115200, CS8, 0},
        // Parity, when there is one, is checked on input.
        Mapping{"Even7Data2Stop", With([](LineSettings& s) {
                    s.DataBits = 7;
                    s.Parity = LineParity::Even;
                    s.StopBits = LineStopBits::Two;
                }),
                B9600, CS7 | PARENB | CSTOPB, INPCK},
        Mapping{"Odd", With([](LineSettings& s) { s.Parity = LineParity::Odd; }), B9600,
                CS8 | PARENB | PARODD, INPCK},
        Mapping{"Mark", With([](LineSettings& s) { s.Parity = LineParity::Mark; }), B9600,
                CS8 | PARENB | PARODD | CMSPAR, INPCK},
        Mapping{"Space", With([](LineSettings& s) { s.Parity = LineParity::Space; }), B9600,
                CS8 | PARENB | CMSPAR, INPCK},
        Mapping{"FiveDataBits", With([](LineSettings& s) { s.DataBits = 5; }), B9600, CS5, 0},
        Mapping{"RtsCts", With([](LineSettings& s) { s.Flow = FlowControl::RtsCts; }), B9600,
                CS8 | CRTSCTS, 0},
        Mapping{"XonXoff", With([](LineSettings& s) { s.Flow = FlowControl::XonXoff; }), B9600, CS8,
                IXON | IXOFF}),
    [](const ::testing::TestParamInfo<Mapping>& p) { return std::string(p.param.Name); });

struct Refusal {
    const char* Name;
    LineSettings Settings;
};

class RefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, NamesTheReasonAndLeavesTheStateAlone) {
    termios tio = CookedTerminal();
    const termios before = tio;
    std::string error;
    EXPECT_FALSE(MakeTermios(GetParam().Settings, tio, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(tio.c_cflag, before.c_cflag);
    EXPECT_EQ(tio.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&tio), cfgetospeed(&before));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        Refusal{"OddSpeed", With([](LineSettings& s) { s.BaudRate = 12345; })},
        // Speed 0 would hang up the line.
        Refusal{"ZeroSpeed", With([](LineSettings& s) { s.BaudRate = 0; })},
        Refusal{"FourDataBits", With([](LineSettings& s) { s.DataBits = 4; })},
        Refusal{"NineDataBits", With([](LineSettings& s) { s.DataBits = 9; })},
        Refusal{"UnknownParity", With([](LineSettings& s) { s.Parity = LineParity{5}; })},
        Refusal{"OneAndAHalfStopBits",
                With([](LineSettings& s) { s.StopBits = LineStopBits::OneAndAHalf; })},
        Refusal{"UnknownStopBits", With([](LineSettings& s) { s.StopBits = LineStopBits{3}; })},
        Refusal{"UnknownFlowControl", With([](LineSettings& s) { s.Flow = FlowControl{3}; })}),
    [](const ::testing::TestParamInfo<Refusal>& p) { return std::string(p.param.Name); });

}  // namespace
}  // namespace trv4
