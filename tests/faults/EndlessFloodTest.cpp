// A device that never stops sending: the receive thread takes it read by read and still lets
// the port close at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "link/LogSink.h"
#include "link/SerialPort.h"
#include "protocol/ProtocolBuffers.h"

namespace trv4::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kReadSize = 512;

// Keeps only what the test checks, so that the sink itself stays small under the flood.
class CountingSink : public LogSink {
public:
    explicit CountingSink(std::string prefix) : prefix_(std::move(prefix)) {}
    void PostLogLine(std::string line) override {
        std::lock_guard lock(mutex_);
        ++lines;
        if (line.rfind(prefix_, 0) != 0) ++foreign;
        const std::size_t payload = line.size() - std::min(line.size(), prefix_.size());
        if (payload > kReadSize) ++oversized;
        if (payload == kReadSize) ++full;
    }
    std::mutex mutex_;
    std::size_t lines = 0, foreign = 0, oversized = 0, full = 0;

private:
    std::string prefix_;
};

// The far end of a pseudo-terminal, writing without a pause until told to stop.
class Babbler {
public:
    Babbler() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        char name[128];
        if (::ptsname_r(master_, name, sizeof name) == 0) path_ = name;
    }
    ~Babbler() {
        Stop();
        if (master_ >= 0) ::close(master_);
    }
    Babbler(const Babbler&) = delete;
    Babbler& operator=(const Babbler&) = delete;

    const std::string& Path() const { return path_; }
    std::size_t Sent() const { return sent_; }

    void Start() {
        thread_ = std::thread([this] {
            std::string chunk;
            while (chunk.size() < 4096) chunk += "0123456789abcdefghijklmnopqrstuvwxyz";
            while (!stop_) {
                const ssize_t put = ::write(master_, chunk.data(), chunk.size());
                if (put > 0) {
                    sent_ += static_cast<std::size_t>(put);
                    continue;
                }
                if (put < 0 && errno != EAGAIN && errno != EINTR) return;  // the far side closed
                pollfd fd{master_, POLLOUT, 0};
                ::poll(&fd, 1, 10);
            }
        });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    int master_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

TEST(EndlessFloodTest, EveryReadIsOneLineAndCloseStillEndsTheThreadAtOnce) {
    Babbler device;
    ASSERT_FALSE(device.Path().empty());
    CountingSink sink(device.Path() + " --> ");
    ReceiveBuffer received;
    auto port = std::make_unique<SerialPort>(received);
    port->PortName = device.Path();
    port->Line.BaudRate = 19200;
    port->ReadIntervalTimeout = 100;
    port->Open();
    ASSERT_TRUE(port->Connected()) << port->LastError();
    port->LogWindow = &sink;

    device.Start();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(port->ReplyEvent.WaitFor(0));
    EXPECT_EQ(received.Text().size(), kReadSize);

    const auto closing = std::chrono::steady_clock::now();
    port.reset();  // closes and joins the receive thread
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 2s);
    device.Stop();

    std::lock_guard lock(sink.mutex_);
    EXPECT_GT(device.Sent(), 100 * kReadSize);
    EXPECT_GT(sink.lines, 10u);
    EXPECT_EQ(sink.foreign, 0u);
    EXPECT_EQ(sink.oversized, 0u);
    // Without a pause every read ends at its size.
    EXPECT_GE(sink.full + 1, sink.lines);
}

}  // namespace
}  // namespace trv4::test
