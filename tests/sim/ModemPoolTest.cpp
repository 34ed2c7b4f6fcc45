// Several simulated modems in one simulated GSM network: meters reached by number, a meter's
// line taking one call at a time, the meters' own faults by the count of their calls, and DTR
// seen as the speed of the modem's line.

#include <gtest/gtest.h>
#include <termios.h>

#include <thread>

#include "sim/GsmNetwork.h"
#include "sim/PtyClient.h"
#include "sim/SimModem.h"

namespace trv4::sim {
namespace {

using test::PtyClient;
using namespace std::chrono_literals;

const std::string kSignOn = "/?!\r\n";
const std::string kIdentification = "/Els6EK260\r\n";
const std::string kOptionSelect =
    "\x06"
    "061\r\n";
const std::string kP0 = "\x01P0\x02(1234567)\x03P";

MeterConfig QuickMeter(std::uint32_t seed = 1) {
    MeterConfig meter;
    meter.lineSpeed = 0;
    meter.replyDelayMs = 2;
    meter.seed = seed;
    return meter;
}

ModemConfig QuickModem() {
    ModemConfig modem;
    modem.callSetup = 50ms;
    modem.noAnswerAfter = 150ms;
    modem.guardTime = 100ms;
    return modem;
}

// The computer's side of one modem, echo off.
class Computer {
public:
    explicit Computer(const SimModem& modem) : line_(modem.DevicePath()) {
        EXPECT_EQ(line_.Exchange("ATE0\r"), "ATE0\r\r\nOK\r\n");
    }
    std::string Dial(const std::string& number) { return line_.Exchange("ATD" + number + "\r"); }
    // The escape between its guard times, then ATH.
    void HangUp() {
        std::this_thread::sleep_for(150ms);
        line_.Send("+++");
        EXPECT_EQ(line_.Reply(500), "\r\nOK\r\n");
        EXPECT_EQ(line_.Exchange("ATH\r"), "\r\nOK\r\n");
    }
    PtyClient& Line() { return line_; }

private:
    PtyClient line_;
};

TEST(GsmNetwork, AMeterInACallIsBusyToTheOtherModemsUntilItsCallEnds) {
    GsmNetwork network;
    network.AddMeter("+79000000001", QuickMeter());
    SimModem first(network, QuickModem());
    SimModem second(network, QuickModem());
    Computer a(first);
    Computer b(second);

    EXPECT_EQ(a.Dial("+79000000001"), "\r\nCONNECT 9600\r\n");
    EXPECT_EQ(a.Line().Exchange(kSignOn), kIdentification);
    EXPECT_EQ(b.Dial("+79000000001"), "\r\nBUSY\r\n");
    EXPECT_EQ(b.Dial("+79000000099"), "\r\nNO CARRIER\r\n");  // nobody has that number
    a.HangUp();
    EXPECT_EQ(b.Dial("+79000000001"), "\r\nCONNECT 9600\r\n");
    EXPECT_EQ(b.Line().Exchange(kSignOn), kIdentification);
    EXPECT_EQ(network.Meter("+79000000001").SignOnsSeen(), 2);

    const std::vector<NetworkCall> calls = network.Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].modem, first.NetworkIndex());
    EXPECT_EQ(calls[0].route, DialRoute::Kind::Connect);
    EXPECT_EQ(calls[0].end, CallEnd::Ath);
    EXPECT_EQ(calls[1].modem, second.NetworkIndex());
    EXPECT_EQ(calls[1].route, DialRoute::Kind::Busy);
    EXPECT_TRUE(calls[1].engaged);
    EXPECT_EQ(calls[2].route, DialRoute::Kind::NoCarrier);
    EXPECT_EQ(calls[3].route, DialRoute::Kind::Connect);
    EXPECT_FALSE(calls[3].end.has_value());  // still up
    EXPECT_LE(calls[0].ended, calls[3].dialled);
}

// Busy to its first call, no answer to the next, then the carrier lost on its first call that
// connects, and a whole call after that. Two meters: the faults are each meter's own.
TEST(GsmNetwork, EachMeterHasItsOwnFaultsByTheCountOfItsCalls) {
    GsmNetwork network;
    network.AddMeter("+79000000001", QuickMeter(1), {1, 1, 20});
    network.AddMeter("+79000000002", QuickMeter(2));
    SimModem modem(network, QuickModem());
    Computer computer(modem);

    EXPECT_EQ(computer.Dial("+79000000002"), "\r\nCONNECT 9600\r\n");
    computer.HangUp();
    EXPECT_EQ(computer.Dial("+79000000001"), "\r\nBUSY\r\n");
    const auto rang = std::chrono::steady_clock::now();
    EXPECT_EQ(computer.Line().Exchange("ATD+79000000001\r", 1000), "\r\nNO ANSWER\r\n");
    EXPECT_GE(std::chrono::steady_clock::now() - rang, 150ms);
    EXPECT_EQ(computer.Dial("+79000000001"), "\r\nCONNECT 9600\r\n");
    EXPECT_EQ(computer.Line().Exchange(kSignOn), kIdentification);
    // The P0 message takes the meter past its 20 bytes: 8 of it arrive, then the carrier goes.
    EXPECT_EQ(computer.Line().Exchange(kOptionSelect), kP0.substr(0, 8) + "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(modem.CallUp());
    EXPECT_EQ(computer.Dial("+79000000001"), "\r\nCONNECT 9600\r\n");
    EXPECT_EQ(computer.Line().Exchange(kSignOn), kIdentification);
    EXPECT_EQ(computer.Line().Exchange(kOptionSelect), kP0);
    EXPECT_EQ(modem.Record().ends, (std::vector<CallEnd>{CallEnd::Ath, CallEnd::CarrierLost}));
}

// The program drops DTR by setting its side of the pseudo-terminal to B0: with &D2 the call
// ends; while DTR is off the modem takes no command; with DTR back it answers again.
TEST(SimModemDtr, TheLineSetToB0DropsDtrAndEndsTheCall) {
    SimModem modem(QuickModem(), QuickMeter());
    Computer computer(modem);
    ASSERT_EQ(computer.Dial("+79001234567"), "\r\nCONNECT 9600\r\n");
    ASSERT_EQ(computer.Line().Exchange(kSignOn), kIdentification);

    const int fd = ::open(modem.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    const termios raised = tio;
    ::cfsetospeed(&tio, B0);
    ::cfsetispeed(&tio, B0);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &tio), 0);
    EXPECT_EQ(computer.Line().Reply(500), "\r\nOK\r\n");
    EXPECT_FALSE(modem.CallUp());
    EXPECT_EQ(modem.Record().ends, std::vector<CallEnd>{CallEnd::Dtr});
    EXPECT_EQ(computer.Line().Exchange("AT\r", 200), "");

    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &raised), 0);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(computer.Line().Exchange("AT\r"), "\r\nOK\r\n");
    ::close(fd);
}

}  // namespace
}  // namespace trv4::sim
