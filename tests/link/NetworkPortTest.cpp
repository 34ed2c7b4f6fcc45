// SerialPort on a serial device server over TCP: the test plays the server on loopback and
// checks the bytes on the wire.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/CapturingLogSink.h"
#include "common/Eventually.h"
#include "common/LoopbackServer.h"
#include "common/TelnetBytes.h"
#include "link/SerialPort.h"
#include "link/net/CallWithin.h"
#include "link/net/NetworkDevice.h"
#include "protocol/ProtocolBuffers.h"

namespace trv4 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::LoopbackServer;

using namespace test::telnet_bytes;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class NetworkPortTest : public ::testing::Test {
protected:
    void Open(const std::string& name) {
        port.PortName = name;
        port.Line.BaudRate = 19200;
        port.ReadIntervalTimeout = 100;
        port.Open();
        // The log is attached only once Open has returned, so log.Lines().front() in the tests is
        // never a line posted during the opening.
        port.LogWindow = &log;
    }
    bool Write(const std::string& bytes) {
        return port.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                          static_cast<std::int32_t>(bytes.size()));
    }
    // The bytes of the next completed read.
    std::string Reply() {
        // Write clears ReplyEvent, so a test that sends first waits here for a new reply and not
        // for one left over. After 2 s of silence the placeholder makes the caller's comparison
        // fail with readable text.
        if (!port.ReplyEvent.WaitFor(2000)) return "<no reply>";
        const auto bytes = received.Bytes();
        // The buffer has a fixed size, so BytesReceived marks where this read ends. Counting bytes
        // also keeps a zero inside a reply, where Text() would stop.
        return std::string(bytes.begin(), bytes.begin() + port.BytesReceived.load());
    }

    test::CapturingLogSink log;
    ReceiveBuffer received;
    // Declared last and so destroyed first: the port delivers into received and posts to log, and
    // both must outlive it.
    SerialPort port{received};
};

TEST_F(NetworkPortTest, RawPortCarriesEveryByteUnchangedAndLogsTheNameAsTyped) {
    LoopbackServer server;
    Open(server.Name());
    ASSERT_TRUE(port.Connected()) << port.LastError();
    ASSERT_TRUE(server.Accept());

    // The length is given because the request holds a zero: without it the string would end after
    // 6 of its 8 bytes. The two 0xFF bytes would become four on a line that escapes them as Telnet
    // does.
    const std::string request("\x01R1\x02\xFF\xFF\x00\x03", 8);
    ASSERT_TRUE(Write(request));
    EXPECT_EQ(server.ReceiveUntil(std::string("\x00\x03", 2)), request);

    // A Telnet reader would fold this 0xFF pair into one byte; a raw port must hand over all 6
    // bytes.
    server.Send("\x02(\xFF\xFF)\x03");
    EXPECT_EQ(Reply(), "\x02(\xFF\xFF)\x03");
    // A signalled reply does not prove that its log line has been posted yet, so the line is
    // waited for.
    ASSERT_TRUE(test::Eventually([&] { return !log.Lines().empty(); }, 2s));
    EXPECT_EQ(log.Lines().front(), server.Name() + " --> \x02(\xFF\xFF)\x03");
}

// As on a serial line: a read takes at most 512 bytes, and what had already come behind them is
// purged with the read's end rather than handed over as a reply of its own.
TEST_F(NetworkPortTest, ALongBurstEndsItsReadAt512AndTheRestIsPurged) {
    LoopbackServer server;
    Open(server.Name());
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(Write("/?!\r\n"));
    server.Send(std::string(600, 'x'));
    EXPECT_EQ(Reply(), std::string(512, 'x'));

    // Sending clears ReplyEvent, so the wait below can only see a further read. If the 88 bytes
    // left of the 600 had stayed, they would end as a read after 100 ms of silence, well within
    // the 300 ms.
    ASSERT_TRUE(Write("\x06"));
    EXPECT_FALSE(port.ReplyEvent.WaitFor(300));
    // One more byte shows that the receive loop still runs after the purge.
    server.Send("\x15");
    EXPECT_EQ(Reply(), "\x15");
}

// The server's side of an RFC 2217 start, as a device server would answer.
void AnswerRfc2217Start(LoopbackServer& server, std::string& greeting, std::string& settings,
                        std::string& purge) {
    if (!server.Accept()) return;
    // Each stage is read up to the last bytes the port is expected to send in it; an answer sent
    // sooner could cross the port's own requests.
    greeting = server.ReceiveUntil(IAC + DO + SGA);
    server.Send(IAC + DO + COM_PORT + IAC + DO + BINARY + IAC + WILL + BINARY + IAC + DO + SGA +
                IAC + WILL + SGA);
    settings = server.ReceiveUntil(ComPortSub({5, 11}));
    // An answer carries the request's code plus 100, so 1 is answered by 101. The speed is four
    // bytes, high byte first: 0x00004B00 is 75 * 256 = 19200. The requests with code 5 get no
    // answer, and the port must still open without an error.
    server.Send(ComPortSub({101, 0, 0, 0x4B, 0}) + ComPortSub({102, 8}) + ComPortSub({103, 1}) +
                ComPortSub({104, 1}));
    purge = server.ReceiveUntil(ComPortSub({12, 3}));
}

TEST_F(NetworkPortTest, Rfc2217SetsTheLineAndDoublesFfBothWays) {
    LoopbackServer server;
    std::string greeting, settings, purge;
    // Open does not return until the negotiation is over, so the server has to answer from a
    // thread of its own. Joining it before the checks also makes the three strings complete and
    // free to read.
    std::thread serverSide([&] { AnswerRfc2217Start(server, greeting, settings, purge); });
    Open(server.Name("rfc2217"));
    serverSide.join();
    ASSERT_TRUE(port.Connected()) << port.LastError();
    EXPECT_EQ(port.LastError(), "");

    EXPECT_NE(greeting.find(IAC + WILL + COM_PORT), std::string::npos);
    EXPECT_NE(greeting.find(IAC + WILL + BINARY), std::string::npos);
    EXPECT_NE(greeting.find(IAC + DO + BINARY), std::string::npos);
    // 19200 bit/s, 8 data bits, no parity, one stop bit; no flow control, DTR and RTS on.
    EXPECT_EQ(settings, ComPortSub({1, 0, 0, 0x4B, 0}) + ComPortSub({2, 8}) + ComPortSub({3, 1}) +
                            ComPortSub({4, 1}) + ComPortSub({5, 1}) + ComPortSub({5, 8}) +
                            ComPortSub({5, 11}));
    EXPECT_EQ(purge, ComPortSub({12, 3}));

    // The literal is cut in two because a hex escape takes every hex digit that follows: "\xFFb"
    // would be read as one escape.
    ASSERT_TRUE(
        Write("a\xFF"
              "b"));
    EXPECT_EQ(server.ReceiveUntil("b"),
              "a\xFF\xFF"
              "b");

    // A doubled 0xFF cut between two packets, a NOP and a purge answer among the data.
    server.Send("\x02(" + IAC);
    // Long enough for the lone 0xFF to arrive by itself, yet shorter than the 100 ms of silence
    // that would end the read.
    std::this_thread::sleep_for(20ms);
    // The first byte completes the pair begun in the previous packet. What remains once the Telnet
    // commands are taken out is 02 ( FF ) 03, five bytes in one read.
    server.Send(IAC + ")" + IAC + "\xF1" + ComPortSub({112, 3}) + "\x03");
    EXPECT_EQ(Reply(), "\x02(\xFF)\x03");
    // The read ended, so the port asks the server to purge its buffers.
    EXPECT_EQ(server.ReceiveUntil(ComPortSub({12, 3})), ComPortSub({12, 3}));
}

TEST_F(NetworkPortTest, ConnectionRefusedNamesTheAddressAndTheReasonAtOnce) {
    const std::string name = "tcp://127.0.0.1:" + std::to_string(test::ClosedLoopbackPort());
    const auto start = Clock::now();
    Open(name);
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.LastError(), name + ": Connection refused");
    ASSERT_TRUE(port.OpenError());
    // A refusal counts as NoDevice, unlike a connection that times out, which is reported as
    // Other.
    EXPECT_EQ(port.OpenError()->Kind, PortOpenErrorKind::NoDevice);
}

TEST_F(NetworkPortTest, ARawServerThatNeverAnswersLeavesTheReadWaitingUntilClose) {
    LoopbackServer server;
    Open(server.Name());
    ASSERT_TRUE(port.Connected());
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(Write("/?!\r\n"));
    // Three times ReadIntervalTimeout passes without a reply: that limit runs between bytes, so
    // silence before the first byte ends no read.
    EXPECT_FALSE(port.ReplyEvent.WaitFor(300));

    const auto start = Clock::now();
    port.Close();
    EXPECT_LT(SecondsSince(start), 0.1);
    // DeviceGone stands for a connection lost from the other side; the owner's own Close must not
    // set it.
    EXPECT_FALSE(port.DeviceGone());
}

TEST_F(NetworkPortTest, AnRfc2217ServerThatNeverAnswersFailsTheLineSettingsInTime) {
    LoopbackServer server;
    PortOpenError openError;
    NetworkOpenOptions options;
    options.NegotiationLimit = 300ms;
    // The device is opened without SerialPort so that the negotiation limit can be cut to 300 ms.
    // The server never calls Accept, but the system completes a TCP connection from the listen
    // queue, so opening succeeds and only Configure runs into the silence.
    auto device = OpenNetworkDevice(
        {NetworkProtocol::Rfc2217, "127.0.0.1", static_cast<std::uint16_t>(server.Port()), {}},
        options, openError);
    ASSERT_TRUE(device) << openError.Reason;
    std::string error;
    const auto start = Clock::now();
    EXPECT_FALSE(device->Configure(LineSettings{19200}, error));
    EXPECT_NEAR(SecondsSince(start), 0.3, 0.25);
    EXPECT_EQ(error, "no answer to RFC 2217 from the server within 300 ms");
}

TEST_F(NetworkPortTest, AServerThatRefusesTheComPortOptionIsNamedAsSuch) {
    LoopbackServer server;
    std::thread serverSide([&] {
        if (!server.Accept()) return;
        // The refusal has to follow the port's offer of the option, so the offer is awaited first.
        server.ReceiveUntil(IAC + WILL + COM_PORT);
        server.Send(IAC + "\xFE" + COM_PORT);  // DONT
    });
    Open(server.Name("rfc2217"));
    serverSide.join();
    EXPECT_EQ(port.LastError(), server.Name("rfc2217") +
                                    ": the server refused the COM port control option (RFC 2217)");
}

// As with a pulled adapter: the unfinished reply is not handed over, and the receive loop
// ends instead of polling a dead socket.
TEST_F(NetworkPortTest, AServerClosingMidReplyEndsTheReceiveLoop) {
    LoopbackServer server;
    Open(server.Name());
    ASSERT_TRUE(server.Accept());
    server.Send("\x02(12345");
    // The bytes get time to arrive, but the drop comes before 100 ms of silence could end the read
    // and pass the fragment off as a whole reply.
    std::this_thread::sleep_for(20ms);
    server.Drop();

    // Waiting for DeviceGone comes first: checked earlier, the missing reply and the empty log
    // would prove nothing.
    EXPECT_TRUE(test::Eventually([&] { return port.DeviceGone(); }, 2s));
    EXPECT_FALSE(port.ReplyEvent.IsSet());
    EXPECT_TRUE(log.Lines().empty());
}

// A listener whose one-place queue is taken: the next connection is never taken up.
class UnansweredConnect : public ::testing::Test {
protected:
    void SetUp() override {
        // This connection is never accepted, so it keeps its place in the queue for the whole
        // test.
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(server.Port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    void TearDown() override { ::close(filler_); }

    // Returns null on failure, with the reason in error. It goes past SerialPort so that each test
    // can set its own limits.
    std::unique_ptr<SerialDevice> Connect(const NetworkOpenOptions& options, PortOpenError& error) {
        return OpenNetworkDevice(
            {NetworkProtocol::Raw, "127.0.0.1", static_cast<std::uint16_t>(server.Port()), {}},
            options, error);
    }

    LoopbackServer server{false, 0};

private:
    int filler_ = -1;
};

TEST_F(UnansweredConnect, GivesUpAtItsTimeLimit) {
    NetworkOpenOptions options;
    options.ConnectLimit = 300ms;
    PortOpenError error;
    const auto start = Clock::now();
    EXPECT_FALSE(Connect(options, error));
    EXPECT_NEAR(SecondsSince(start), 0.3, 0.25);
    EXPECT_EQ(error.Reason, "Connection timed out: no connection within 300 ms");
    EXPECT_EQ(error.Kind, PortOpenErrorKind::Other);
}

TEST_F(UnansweredConnect, StopsAsSoonAsTheOwnerGivesUp) {
    NetworkOpenOptions options;  // the full 5 s
    const auto start = Clock::now();
    // The connect has to consult this callback while it waits: it turns false after 100 ms, and
    // the bound of 0.5 s is far below the full limit.
    options.KeepWaiting = [&] { return Clock::now() - start < 100ms; };
    PortOpenError error;
    EXPECT_FALSE(Connect(options, error));
    EXPECT_LT(SecondsSince(start), 0.5);
    EXPECT_EQ(error.Reason, "stopped while connecting");
}

// "localhost" may give ::1 before 127.0.0.1: an address that refuses passes to the next.
TEST_F(NetworkPortTest, HostNamesAndIpv6AddressesConnect) {
    LoopbackServer server;
    Open(server.Name("tcp", "localhost"));
    EXPECT_TRUE(port.Connected()) << port.LastError();
    port.Close();

    std::unique_ptr<LoopbackServer> server6;
    try {
        // The constructor throws where the machine has no IPv6 loopback. The rest is then skipped,
        // with the host name already checked.
        server6 = std::make_unique<LoopbackServer>(true);
    } catch (const std::exception&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    ReceiveBuffer port6Received;
    SerialPort port6(port6Received);
    port6.PortName = server6->Name("tcp", "[::1]");
    port6.Open();
    EXPECT_TRUE(port6.Connected()) << port6.LastError();
    EXPECT_TRUE(server6->Accept());
}

// Name resolution cannot be interrupted: the caller stops waiting, the lookup finishes alone.
TEST(CallWithin, LeavesACallThatHangsBehindAtTheDeadlineOrWhenTheCallerGivesUp) {
    // Shared and captured by value, because the abandoned calls go on using both after CallWithin
    // has returned.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<int>>(0);
    const auto hanging = [release, finished] {
        while (!*release) std::this_thread::sleep_for(5ms);
        ++*finished;
        return 1;
    };

    auto start = Clock::now();
    EXPECT_EQ(CallWithin<int>(hanging, start + 200ms, nullptr), std::nullopt);
    EXPECT_NEAR(SecondsSince(start), 0.2, 0.15);

    start = Clock::now();
    // The deadline is 5 s away, so a quick return can only come from the callback, which gives up
    // at its first call.
    EXPECT_EQ(CallWithin<int>(hanging, start + 5s, [] { return false; }), std::nullopt);
    EXPECT_LT(SecondsSince(start), 0.2);

    EXPECT_EQ(CallWithin<int>([] { return 7; }, Clock::now() + 5s, nullptr), 7);

    *release = true;
    // Both abandoned calls must still run to their end once released; 2 counts the one left at the
    // deadline and the one the caller gave up.
    EXPECT_TRUE(test::Eventually([&] { return *finished == 2; }, 2s));
}

// A connection a modem made to us: the port works over it as over a tcp:// port, shows the name
// it is given, and closing the port leaves the connection to the one who accepted it.
TEST_F(NetworkPortTest, AnAcceptedConnectionIsCarriedAndLeftOpenOnClose) {
    LoopbackServer listener;
    const int modem = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(listener.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(modem, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const int accepted = listener.AcceptDescriptor();
    ASSERT_GE(accepted, 0);
    // Collects up to count bytes, waiting at most 2 s for each piece. On silence or a closed
    // connection it returns what it has, so the comparison fails and the test does not hang.
    const auto modemReceives = [modem](std::size_t count) {
        std::string bytes;
        char buffer[64];
        while (bytes.size() < count) {
            pollfd p{modem, POLLIN, 0};
            if (::poll(&p, 1, 2000) != 1) break;
            const ssize_t n = ::recv(modem, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    };

    // Set before Open, which then carries this connection; the name given with it is only shown,
    // as the log line below confirms.
    port.AcceptedSocket = static_cast<std::uintptr_t>(accepted);
    Open("call-in://M7@127.0.0.1:1");
    ASSERT_TRUE(port.Connected()) << port.LastError();
    ASSERT_TRUE(Write("/?!\r\n"));
    EXPECT_EQ(modemReceives(5), "/?!\r\n");
    ASSERT_EQ(::send(modem, "/ABC5\r\n", 7, 0), 7);
    EXPECT_EQ(Reply(), "/ABC5\r\n");
    ASSERT_TRUE(test::Eventually([&] { return !log.Lines().empty(); }, 2s));
    EXPECT_EQ(log.Lines().front(), "call-in://M7@127.0.0.1:1 --> /ABC5\r\n");

    port.Close();
    // The descriptor must still work after the port's Close. MSG_NOSIGNAL turns a broken
    // connection into a failed check, where SIGPIPE would end the whole test process.
    ASSERT_EQ(::send(accepted, "ok", 2, MSG_NOSIGNAL), 2);
    EXPECT_EQ(modemReceives(2), "ok");
    ::close(accepted);
    ::close(modem);
}

}  // namespace
}  // namespace trv4
