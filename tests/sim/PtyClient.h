/*
 * Opens a serial device as a raw, non-blocking line and exchanges bytes with whatever is at its
 * other end. Send writes a whole request, Receive gathers what comes back until the line falls
 * quiet or hangs up, and Reply and Exchange are shorthands built on these two. There is no
 * framing: a reply is simply the bytes that arrive without too long a pause between them.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace trv4::test {

// A bare serial client on the meter's device: raw line, non-blocking reads with poll.
class PtyClient {
public:
    using Clock = std::chrono::steady_clock;

    struct Received {
        std::string bytes;
        std::chrono::milliseconds longestGap{0};  // between two arrivals within the reply
        bool hungUp = false;
    };

    // Raw mode keeps the terminal layer from echoing, translating or buffering by line, which
    // would spoil control bytes such as ACK or CR.
    explicit PtyClient(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    ~PtyClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The object owns the descriptor; a copy would close it twice.
    PtyClient(const PtyClient&) = delete;
    PtyClient& operator=(const PtyClient&) = delete;

    // Returns once every byte is written, resuming after partial writes; a full buffer is waited
    // out in steps of up to 100 ms.
    void Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
            if (put < 0) {
                if (errno == EAGAIN || errno == EINTR) {
                    pollfd p{fd_, POLLOUT, 0};
                    ::poll(&p, 1, 100);
                    continue;
                }
                throw std::system_error(errno, std::generic_category(), "write");
            }
            bytes.remove_prefix(static_cast<std::size_t>(put));
        }
    }

    // Collects one reply: waits up to firstMs for its first byte, then ends it after silenceMs
    // without a byte (or at a hang-up).
    Received Receive(int firstMs = 1000, int silenceMs = 60) {
        Received got;
        auto last = Clock::now();
        const auto deadline = last + std::chrono::milliseconds(firstMs);
        for (;;) {
            const auto now = Clock::now();
            int timeout = silenceMs;
            if (got.bytes.empty()) {
                if (now >= deadline) return got;
                // Rounded up, so that a remainder of 0.4 ms waits 1 ms instead of polling with a
                // zero timeout.
                timeout = static_cast<int>(
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
            }
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, timeout);
            if (ready == 0) {
                if (!got.bytes.empty()) return got;
                // No byte yet: the check at the top of the loop decides whether the deadline has
                // passed.
                continue;
            }
            if (ready < 0) continue;
            char buffer[512];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                const auto at = Clock::now();
                if (!got.bytes.empty()) {
                    got.longestGap =
                        std::max(got.longestGap,
                                 std::chrono::duration_cast<std::chrono::milliseconds>(at - last));
                }
                last = at;
                got.bytes.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR) ||
                       (p.revents & (POLLHUP | POLLERR))) {
                // The bytes that came before the hang-up stay in the result, so a cut reply can
                // still be examined.
                got.hungUp = true;
                return got;
            }
        }
    }

    std::string Reply(int firstMs = 1000, int silenceMs = 60) {
        return Receive(firstMs, silenceMs).bytes;
    }

    std::string Exchange(std::string_view request, int firstMs = 1000) {
        Send(request);
        return Reply(firstMs);
    }

private:
    int fd_ = -1;
};

}  // namespace trv4::test
