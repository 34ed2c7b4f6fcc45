// The simulated meter behind its serial device server, seen by a bare TCP client.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/TelnetBytes.h"
#include "sim/SimMeter.h"

namespace trv4::sim {
namespace {

using namespace std::chrono_literals;

using namespace test::telnet_bytes;
const std::string kSignOn = "/?!\r\n";
const std::string kIdentification = "/Els6EK260\r\n";

// Owns one blocking loopback socket and closes it on destruction. A failed connect doesn't throw:
// it only leaves Connected() false, so a test can check for refusal as well as for success.
class TcpClient {
public:
    explicit TcpClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~TcpClient() { ::close(fd_); }
    bool Connected() const { return connected_; }
    void Send(const std::string& bytes) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process. A failed ASSERT_EQ leaves only Send, so the calling
        // test goes on.
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // What arrives until 100 ms pass without a byte (or the first wait runs out).
    std::string Receive(int firstMs = 1000) {
        std::string got;
        int wait = firstMs;
        pollfd p{fd_, POLLIN, 0};
        // poll returns 1 for a hangup too; recv then gives 0 or less and the loop ends with what
        // was gathered so far.
        while (::poll(&p, 1, wait) == 1) {
            char buffer[512];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
            wait = 100;
        }
        return got;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

int PortOf(const std::string& name) {
    return std::stoi(name.substr(name.rfind(':') + 1));
}

MeterConfig Behind(Transport transport) {
    MeterConfig config;
    config.transport = transport;
    config.lineSpeed = 0;
    config.replyDelayMs = 0;
    return config;
}

TEST(SimServer, Rfc2217PassesBytesOnlyOnceTheLineIsSetAndCountsUnescapedFf) {
    SimMeter meter(Behind(Transport::Rfc2217));
    ASSERT_EQ(meter.DevicePath().rfind("rfc2217://127.0.0.1:", 0), 0u) << meter.DevicePath();
    TcpClient client(PortOf(meter.DevicePath()));
    ASSERT_TRUE(client.Connected());

    client.Send(kSignOn);  // the server's line still runs at 9600 bit/s
    // Expecting silence costs the whole first wait, hence 300 ms here instead of the default 1000.
    EXPECT_EQ(client.Receive(300), "");

    client.Send(IAC + WILL + COM_PORT);
    EXPECT_EQ(client.Receive(), IAC + DO + COM_PORT);
    // The speed is four bytes, high byte first: 0x00004B00 is 19200 bit/s. Then come 8 data bits,
    // parity code 1 (none) and one stop bit. The server confirms each setting under its code plus
    // 100, so 1 comes back as 101.
    client.Send(ComPortSub({1, 0, 0, 0x4B, 0}) + ComPortSub({2, 8}) + ComPortSub({3, 1}) +
                ComPortSub({4, 1}));
    EXPECT_EQ(client.Receive(), ComPortSub({101, 0, 0, 0x4B, 0}) + ComPortSub({102, 8}) +
                                    ComPortSub({103, 1}) + ComPortSub({104, 1}));
    client.Send(kSignOn);
    EXPECT_EQ(client.Receive(), kIdentification);
    EXPECT_EQ(meter.Rfc2217Seen().violations, 0);

    // In a telnet stream a data byte 0xFF has to be doubled; here 'A' follows it, which is no
    // telnet command.
    client.Send("\x01" + IAC + "A");  // a 0xFF data byte sent as it is
    // The reply is ignored; the wait gives the server time to take in the bytes before the counter
    // is read.
    client.Receive(200);
    EXPECT_EQ(meter.Rfc2217Seen().violations, 1);
}

TEST(SimServer, TakesOneConnectionAfterAnotherUntilItVanishes) {
    SimMeter meter(Behind(Transport::Tcp));
    const int port = PortOf(meter.DevicePath());
    // The client is destroyed at the end of each pass, so the first connection is closed before
    // the second is opened.
    for (int k = 0; k < 2; ++k) {
        TcpClient client(port);
        ASSERT_TRUE(client.Connected());
        client.Send(kSignOn);
        EXPECT_EQ(client.Receive(), kIdentification) << "connection " << k;
    }
    EXPECT_EQ(meter.ConnectionsAccepted(), 2);

    meter.Vanish();
    // The port was copied out earlier, so this tries the same address that accepted two
    // connections above.
    EXPECT_FALSE(TcpClient(port).Connected());
}

}  // namespace
}  // namespace trv4::sim
