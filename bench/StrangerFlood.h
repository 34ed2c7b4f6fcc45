// Strangers for callin_bench's flood: connections from several loopback addresses, each sending
// a made-up identifier and hanging up, at a steady rate on a thread of their own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <utility>

namespace trv4::bench {

class StrangerFlood {
public:
    // perSecond connections to 127.0.0.1:port for seconds, from 127.0.0.2 up to 127.0.0.(1 +
    // sources) in turn.
    StrangerFlood(std::uint16_t port, int perSecond, int seconds, int sources)
        : thread_([=, this] { Run(port, perSecond, seconds, sources); }) {}
    ~StrangerFlood() {
        stop_ = true;
        thread_.join();
    }
    StrangerFlood(const StrangerFlood&) = delete;
    StrangerFlood& operator=(const StrangerFlood&) = delete;

    bool Done() const { return done_; }
    long long Made() const { return made_; }
    long long Failed() const { return failed_; }

private:
    void Run(std::uint16_t port, int perSecond, int seconds, int sources) {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        const long long total = static_cast<long long>(perSecond) * seconds;
        // Each hung up a moment after its identifier, once the service has closed its side (so
        // that the service's end, not ours, waits out TIME_WAIT).
        std::deque<std::pair<Clock::time_point, int>> open;
        for (long long n = 0; n < total && !stop_; ++n) {
            std::this_thread::sleep_until(start +
                                          std::chrono::microseconds(1'000'000 * n / perSecond));
            while (!open.empty() && Clock::now() - open.front().first > kHangUpAfter) {
                ::close(open.front().second);
                open.pop_front();
            }
            const std::string from = "127.0.0." + std::to_string(2 + n % sources);
            const std::string id = "FAKE" + std::to_string(n * 7919 % 1'000'003) + "\r\n";
            const int fd = Call(port, from, id);
            if (fd >= 0) {
                ++made_;
                open.emplace_back(Clock::now(), fd);
            } else {
                ++failed_;
            }
        }
        for (const auto& [when, fd] : open) ::close(fd);
        done_ = true;
    }

    static constexpr auto kHangUpAfter = std::chrono::milliseconds(300);

    static int Call(std::uint16_t port, const std::string& from, const std::string& id) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok =
            ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
            ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0 &&
            ::send(fd, id.data(), id.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(id.size());
        if (ok) return fd;
        ::close(fd);
        return -1;
    }

    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<long long> made_{0};
    std::atomic<long long> failed_{0};
    std::thread thread_;
};

}  // namespace trv4::bench
