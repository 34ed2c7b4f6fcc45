// The port's line settings as the other end of a pseudo-terminal sees them once the port is
// open: the bits on the line, and a raw line that changes no byte. Linux's pseudo-terminal
// carries 8 data bits without parity whatever it is told, which the port must notice.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "link/ReceiveBuffer.h"
#include "link/SerialPort.h"

namespace trv4 {
namespace {

template <class Case>
requires requires(const Case& c) {
    c.Name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.Name;
}

struct OnTty {
    const char* Name;
    LineSettings Line;
    speed_t Speed;
    tcflag_t Cflag;  // size, parity, stop and flow bits
    tcflag_t Iflag;  // flow and parity-check bits
    bool Taken = true;
};

class LineSettingsOnTtyTest : public ::testing::TestWithParam<OnTty> {
protected:
    void SetUp() override {
        char name[128] = {};
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        path_ = name;
        // What another program left on the line, all of which must go.
        termios cooked{};
        ASSERT_EQ(tcgetattr(slave_, &cooked), 0);
        cooked.c_iflag |= ICRNL | IXON | INPCK;
        cooked.c_oflag |= OPOST | ONLCR;
        cooked.c_lflag |= ICANON | ECHO | ISIG;
        cooked.c_cflag = (cooked.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB;
        cfsetispeed(&cooked, B300);
        cfsetospeed(&cooked, B300);
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &cooked), 0);
        close(slave_);  // the port alone holds the line
        slave_ = -1;
    }
    void TearDown() override {
        if (master_ >= 0) close(master_);
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

constexpr tcflag_t kCflagBits = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR;
constexpr tcflag_t kIflagBits = IXON | IXOFF | IXANY | INPCK;

LineSettings Line(std::uint32_t speed, std::uint8_t bits, LineParity parity, LineStopBits stop,
                  FlowControl flow) {
    return LineSettings{speed, bits, parity, stop, flow};
}

TEST_P(LineSettingsOnTtyTest, ReachTheOtherEnd) {
    const OnTty& c = GetParam();
    ReceiveBuffer received;
    SerialPort port(received);
    port.PortName = path_;
    port.Line = c.Line;
    port.ReadIntervalTimeout = 100;
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastError();
    if (!c.Taken) {
        EXPECT_NE(port.LastError().find("the device did not take the line settings"),
                  std::string::npos)
            << port.LastError();
        return;
    }
    ASSERT_TRUE(port.LastError().empty()) << port.LastError();

    // The master of a pseudo-terminal reads and writes its slave's settings.
    termios tio{};
    ASSERT_EQ(tcgetattr(master_, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), c.Speed);
    EXPECT_EQ(cfgetispeed(&tio), c.Speed);
    EXPECT_EQ(tio.c_cflag & kCflagBits, c.Cflag);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(tio.c_iflag & kIflagBits, c.Iflag);
    EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineSettingsOnTtyTest,
    ::testing::Values(
        // The meter's line.
        OnTty{"Meter19200_8N1",
              Line(19200, 8, LineParity::None, LineStopBits::One, FlowControl::None), B19200, CS8,
              0},
        OnTty{"Default9600_8N1", LineSettings{}, B9600, CS8, 0},
        OnTty{"TwoStopBits", Line(2400, 8, LineParity::None, LineStopBits::Two, FlowControl::None),
              B2400, CS8 | CSTOPB, 0},
        OnTty{"RtsCts", Line(115200, 8, LineParity::None, LineStopBits::One, FlowControl::RtsCts),
              B115200, CS8 | CRTSCTS, 0},
        OnTty{"XonXoff", Line(38400, 8, LineParity::None, LineStopBits::One, FlowControl::XonXoff),
              B38400, CS8, IXON | IXOFF},
        OnTty{"EvenParity7Data",
              Line(9600, 7, LineParity::Even, LineStopBits::One, FlowControl::None), B9600,
              CS7 | PARENB, INPCK, false},
        OnTty{"OddParity", Line(9600, 8, LineParity::Odd, LineStopBits::One, FlowControl::None),
              B9600, CS8 | PARENB | PARODD, INPCK, false}),
    [](const ::testing::TestParamInfo<OnTty>& p) { return std::string(p.param.Name); });

}  // namespace
}  // namespace trv4
