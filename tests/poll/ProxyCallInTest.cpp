// trv4-poll listen behind a load balancer: Debian's HAProxy, started by the test on loopback,
// passes the modems' calls on from 127.0.0.2 with a PROXY protocol header (version 1 and 2);
// the service reads the meters and tells the modems' own addresses, not the balancer's.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "common/LoopbackServer.h"
#include "poll/PollFixture.h"

namespace trv4::test {
namespace {

using namespace std::chrono_literals;

const char* const kHaproxy = "/usr/sbin/haproxy";

// A connection of the test's own from a loopback address of its choice.
class RawClient {
public:
    RawClient(const std::string& from, std::uint16_t port)
        : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ =
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0 &&
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return connected_; }
    void Send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // Whether the server ends the connection within limit (what it sends meanwhile dropped).
    bool ClosedWithin(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd watched{fd_, POLLIN, 0};
            if (::poll(&watched, 1, 100) <= 0) continue;
            char buffer[512];
            if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
        }
        return false;
    }

private:
    int fd_;
    bool connected_ = false;
};

class ProxyCallInTest : public PollTest {
protected:
    void SetUp() override {
        if (::access(kHaproxy, X_OK) != 0) GTEST_SKIP() << "HAProxy is not installed";
    }

    // The service on 127.0.0.1, taking headers from 127.0.0.2 only.
    std::unique_ptr<ChildProcess> Listen(const std::string& settings, const std::string& meters) {
        WriteList("listen = \"127.0.0.1:" + std::to_string(port_) +
                  "\"\nlisten_proxy_from = [\"127.0.0.2/32\"]\nlisten_id_timeout_s = 1\n" +
                  settings + "\n" + meters);
        auto service = std::make_unique<ChildProcess>(
            kTrv4Poll, std::vector<std::string>{"listen", (dir.path() / "meters.toml").string()});
        EXPECT_TRUE(Eventually(
            [&] { return service->Err().find("listening on") != std::string::npos; }, 10s))
            << service->Err();
        return service;
    }

    // One front of HAProxy's per way of passing a call on; the port each listens on.
    struct Front {
        std::string name;
        std::string server;  // what the server line adds: the header sent, the source address
        std::uint16_t port = static_cast<std::uint16_t>(ClosedLoopbackPort());
    };

    std::unique_ptr<ChildProcess> Balancer(const std::vector<Front>& fronts) {
        const std::string config = (dir.path() / "haproxy.cfg").string();
        std::ofstream out(config);
        out << "global\n    maxconn 100\n"
               "defaults\n    mode tcp\n    timeout connect 2s\n    timeout client 30s\n"
               "    timeout server 30s\n";
        for (const Front& front : fronts)
            out << "listen " << front.name << "\n    bind 127.0.0.1:" << front.port
                << "\n    server s1 127.0.0.1:" << port_ << " " << front.server << "\n";
        out.close();
        return std::make_unique<ChildProcess>(kHaproxy,
                                              std::vector<std::string>{"-f", config, "-db"});
    }

    // A meter whose modem calls the balancer's front from its own loopback address.
    sim::SimMeter& AddCaller(const std::string& id, const Front& front, const std::string& from) {
        sim::MeterConfig config = SmallMeter(sim::Transport::CallIn);
        config.callInTarget = "127.0.0.1:" + std::to_string(front.port);
        config.callInSource = from;
        config.callInId = id;
        config.keepAliveEvery = 1s;
        config.redialAfter = 300ms;
        return AddMeter(config);
    }

    static std::string CallInTable(int serial, const std::string& id) {
        return "[[meter]]\nserial = " + std::to_string(serial) + "\nyear = 2020\ncall_in_id = \"" +
               id + "\"\nread = [\"current\", \"hourly\"]\n";
    }

    std::string RunPort(int serial) const {
        return Query("SELECT port FROM runs JOIN meters USING (meter_id) WHERE serial_number = " +
                     std::to_string(serial));
    }

    static void Stop(ChildProcess& process) {
        process.Signal(SIGTERM);
        process.Wait(20s);
    }

    std::uint16_t port_ = static_cast<std::uint16_t>(ClosedLoopbackPort());
};

// Calls passed on with either version of the header are read, and stored, kept and shown
// with the modem's own address; a header from a balancer not listed is not honoured, and a
// listed balancer's connection without one is closed.
TEST_F(ProxyCallInTest, TheModemsOwnAddressIsTakenFromTheBalancersHeader) {
    const Front v1{"v1", "send-proxy source 127.0.0.2"};
    const Front v2{"v2", "send-proxy-v2 source 127.0.0.2"};
    const Front unlisted{"unlisted", "send-proxy source 127.0.0.3"};
    const Front bare{"bare", "source 127.0.0.2"};
    auto service =
        Listen("listen_max_per_address = 1", CallInTable(7, "M7") + CallInTable(8, "M8") +
                                                 CallInTable(9, "M9") + CallInTable(10, "M10"));
    auto balancer = Balancer({v1, v2, unlisted, bare});
    AddCaller("M7", v1, "127.0.0.7");
    AddCaller("M8", v2, "127.0.0.8");
    AddCaller("M9", unlisted, "127.0.0.9");
    AddCaller("M10", bare, "127.0.0.10");

    const auto stored = [&](int serial, const std::string& from) {
        return Eventually(
            [&] {
                return RunPort(serial).rfind(
                           "call-in://M" + std::to_string(serial) + "@" + from + ":", 0) == 0;
            },
            20s);
    };
    // Both through one balancer address, each under its own cap of one.
    EXPECT_TRUE(stored(7, "127.0.0.7")) << RunPort(7) << service->Err() << balancer->Err();
    EXPECT_TRUE(stored(8, "127.0.0.8")) << RunPort(8) << service->Err();
    // Kept between readings, each under the address its modem called from.
    const std::string idle =
        "SELECT group_concat(address, ' ') FROM (SELECT address FROM call_in_connections WHERE "
        "state = 'idle' ORDER BY serial_number)";
    EXPECT_TRUE(Eventually(
        [&] {
            const std::string both = Query(idle);
            return both.rfind("127.0.0.7:", 0) == 0 &&
                   both.find(" 127.0.0.8:") != std::string::npos;
        },
        10s))
        << Query("SELECT group_concat(address || ' ' || state, ', ') FROM call_in_connections");
    EXPECT_TRUE(Eventually(
        [&] {
            const std::string& err = service->Err();
            return err.find(
                       "127.0.0.3: sent a PROXY protocol header, but is no load balancer "
                       "of listen_proxy_from: closed") != std::string::npos &&
                   err.find("127.0.0.2: sent no valid PROXY protocol header") != std::string::npos;
        },
        10s))
        << service->Err();
    const std::string err = service->Err();
    EXPECT_NE(err.find("127.0.0.7:"), std::string::npos) << err;
    EXPECT_EQ(err.find("127.0.0.2: \"M"), std::string::npos) << err;
    EXPECT_EQ(err.find("listen_max_per_address"), std::string::npos) << err;
    EXPECT_EQ(Query("SELECT count(*) FROM runs JOIN meters USING (meter_id) WHERE serial_number "
                    "IN (9, 10)"),
              "0");
    // Both refused headers among the strangers, under the address each came from.
    EXPECT_TRUE(Eventually([&] {
        return Query(
                   "SELECT group_concat(kind || ' ' || address, ', ') FROM (SELECT kind, "
                   "address FROM call_in_unknown ORDER BY address)") ==
               "proxy-refused 127.0.0.2, proxy-refused 127.0.0.3";
    })) << Query("SELECT group_concat(kind || ' ' || address, ', ') FROM call_in_unknown");
    Stop(*balancer);
    Stop(*service);
}

// From a listed balancer: a header in pieces, a health check, or silence, each as it should.
TEST_F(ProxyCallInTest, ABalancersConnectionMustStartWithAWholeHeader) {
    auto service = Listen("", CallInTable(7, "M7"));
    {
        RawClient silent("127.0.0.2", port_);
        ASSERT_TRUE(silent.Connected());
        EXPECT_TRUE(silent.ClosedWithin(5s));
    }
    {
        RawClient cut("127.0.0.2", port_);
        cut.Send("PROXY TCP4 127.0.0.7 127.0");
        EXPECT_TRUE(cut.ClosedWithin(5s));
    }
    {
        RawClient local("127.0.0.2", port_);
        local.Send(std::string("\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00", 16) + "M5\r\n");
        EXPECT_TRUE(local.ClosedWithin(5s));
    }
    {
        // The same header from elsewhere is no identifier, and not taken either.
        RawClient unlisted("127.0.0.3", port_);
        unlisted.Send(std::string("\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00", 16) + "M7\r\n");
        EXPECT_TRUE(unlisted.ClosedWithin(5s));
    }
    EXPECT_TRUE(Eventually(
        [&] {
            const std::string& err = service->Err();
            return err.find("127.0.0.2: sent no whole PROXY protocol header within 1 s") !=
                       std::string::npos &&
                   err.find("127.0.0.2: identifier \"M5\" names no meter") != std::string::npos &&
                   err.find("127.0.0.3: sent a PROXY protocol header, but is no load balancer") !=
                       std::string::npos;
        },
        10s))
        << service->Err();
    const std::string strangers =
        "SELECT group_concat(kind || ' ' || identifier || ' ' || address || ' ' || attempts, "
        "', ') FROM (SELECT * FROM call_in_unknown ORDER BY address, kind)";
    EXPECT_TRUE(Eventually([&] {
        return Query(strangers) ==
               "silent  127.0.0.2 2, unknown M5 127.0.0.2 1, proxy-refused  127.0.0.3 1";
    })) << Query(strangers);
    Stop(*service);
}

}  // namespace
}  // namespace trv4::test
