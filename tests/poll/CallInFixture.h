// The real trv4-poll listen with simulated meters whose modems call it on loopback, and
// clients of the tests' own (from other 127.x addresses as other peers).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <regex>

#include "common/LoopbackServer.h"
#include "poll/PollFixture.h"

namespace trv4::test {

using namespace std::chrono_literals;

inline const std::string kTrv4Sim = TRV4_SIM_PATH;

// A client socket of the test's own, for what no modem would send; from another 127.x as
// another peer.
class RawClient {
public:
    explicit RawClient(std::uint16_t port, const char* from = nullptr)
        : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (from != nullptr) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return connected_; }

    // Sends until all went or the other side is gone.
    void Send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    // Whether the server ends the connection within limit (what it sends meanwhile dropped).
    bool ClosedWithin(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd watched{fd_, POLLIN, 0};
            if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[512];
            if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

// A child that may open only a dozen files, unless it raises its own limit.
inline ChildProcess::Options LowDescriptorLimit() {
    ChildProcess::Options options;
    options.beforeExec = [] {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 12;
        return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    };
    return options;
}

class CallInTest : public PollTest {
protected:
    // A meter whose modem calls 127.0.0.1:port, calls again soon after a hang-up and keeps
    // the line alive after a second of silence (longer than any pause inside a session).
    sim::SimMeter& AddCaller(const std::string& id, std::chrono::milliseconds redial = 300ms,
                             std::uint32_t lineSpeed = 0, const std::string& host = "127.0.0.1",
                             const std::string& from = "",
                             const std::vector<std::string>& codes = {}) {
        sim::MeterConfig config = SmallMeter(sim::Transport::CallIn);
        config.callInTarget = host + ":" + std::to_string(port_);
        config.callInSource = from;
        config.acceptedCodes = codes;
        config.callInId = id;
        config.keepAliveEvery = 1s;
        config.redialAfter = redial;
        config.lineSpeed = lineSpeed;
        return AddMeter(config);
    }

    static std::string CallInTable(int serial, const std::string& id,
                                   const std::string& extra = "") {
        return "[[meter]]\nserial = " + std::to_string(serial) + "\nyear = 2020\ncall_in_id = \"" +
               id + "\"\nread = [\"current\", \"hourly\"]\n" + extra + "\n";
    }

    // Listening on 127.0.0.1 and ::1, the same port.
    void WriteListenList(const std::string& settings, const std::string& meters) {
        const std::string port = std::to_string(port_);
        WriteList("listen = [\"127.0.0.1:" + port + "\", \"[::1]:" + port + "\"]\n" + settings +
                  "\n" + meters);
    }

    // The service, once it listens.
    std::unique_ptr<ChildProcess> Listen(const std::string& list = "meters.toml") {
        auto service = std::make_unique<ChildProcess>(
            kTrv4Poll, std::vector<std::string>{"listen", (dir.path() / list).string()});
        EXPECT_TRUE(Eventually(
            [&] { return service->Err().find("listening on") != std::string::npos; }, 10s))
            << service->Err();
        return service;
    }

    static void Stop(ChildProcess& service) {
        service.Signal(SIGTERM);
        EXPECT_EQ(service.Wait(20s), 0) << service.Out() << service.Err();
    }

    // Readings of the meter kept in the store (with that result); -1 before there is a store.
    int Runs(int serial, const std::string& result = "") const {
        std::string sql =
            "SELECT count(*) FROM runs JOIN meters USING (meter_id) WHERE serial_number = " +
            std::to_string(serial);
        if (!result.empty()) sql += " AND result = '" + result + "'";
        if (!std::filesystem::exists(StorePath())) return -1;
        const std::string count = Query(sql);
        return count.find_first_not_of("0123456789") == std::string::npos ? std::stoi(count) : -1;
    }

    // What trv4-poll status --store shows of the store.
    std::string StatusOfStore() const {
        ChildProcess status(kTrv4Poll, {"status", "--store", StorePath().string()});
        status.Wait(20s);
        return status.Out();
    }

    bool ReadTimes(int serial, int times) const {
        return Eventually([&] { return Runs(serial) >= times; }, 30s);
    }

    std::uint16_t port_ = static_cast<std::uint16_t>(test::ClosedLoopbackPort());
};

inline bool Shows(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex(pattern));
}

}  // namespace trv4::test
