// The network port's socket layer on POSIX sockets: waits in poll, a pipe for the cancel.

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "link/net/SocketSystem.h"
#include "link/net/TcpSocket.h"

namespace trv4 {

namespace {

// The present flags are read first so that the new ones are added to them and not put in their
// place. Callers take the reason from errno straight after a false.
bool SetNonBlockingCloexec(int fd) {
    const int fl = fcntl(fd, F_GETFL);
    const int fd_fl = fcntl(fd, F_GETFD);
    return fl >= 0 && fd_fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0 &&
           fcntl(fd, F_SETFD, fd_fl | FD_CLOEXEC) == 0;
}

void CloseIfOpen(int fd) {
    if (fd >= 0) close(fd);
}

// Owns the connection's descriptor and, after PrepareCancel, both ends of a pipe. Cancel writes to
// the pipe and WaitReadable polls its read end beside the socket, which is how another thread can
// end a wait.
class PosixTcpSocket final : public TcpSocket {
public:
    explicit PosixTcpSocket(int fd) : fd_(fd) {}

    ~PosixTcpSocket() override {
        close(fd_);
        CloseIfOpen(wakeRead_);
        CloseIfOpen(wakeWrite_);
    }

    // Reading SO_ERROR also clears it, so the outcome should be taken once, after WaitWritable has
    // returned Ready. If the query itself fails, its own errno stands in as the result.
    int ConnectResult() override {
        int soError = 0;
        socklen_t length = sizeof soError;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) return errno;
        return soError;
    }

    void SendAtOnce() override {
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    bool PrepareCancel(int& error) override {
        int wake[2];
        if (pipe(wake) != 0) {
            error = errno;
            return false;
        }
        // Stored before the flags are set, so the destructor closes both ends even when the next
        // step fails. The non-blocking write end keeps Cancel from hanging on a full pipe.
        wakeRead_ = wake[0];
        wakeWrite_ = wake[1];
        if (!SetNonBlockingCloexec(wakeRead_) || !SetNonBlockingCloexec(wakeWrite_)) {
            error = errno;
            return false;
        }
        return true;
    }

    // A recv that returns 0 is read as an orderly close, Ended with error 0, so room must be above
    // zero.
    Received Receive(std::uint8_t* into, std::size_t room) override {
        ssize_t n;
        do {
            n = recv(fd_, into, room, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {};
        if (n <= 0) return {Received::Kind::Ended, 0, n < 0 ? errno : 0};
        return {Received::Kind::Data, static_cast<std::size_t>(n), 0};
    }

    long Send(const char* data, std::size_t count, int& error) override {
        for (;;) {
            // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE error instead of a
            // SIGPIPE that could end the process. The count may be smaller than asked; the rest is
            // up to the caller.
            const ssize_t n = send(fd_, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) return static_cast<long>(n);
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            error = errno;
            return -1;
        }
    }

    SocketWait WaitReadable(int waitMs, bool orCancel, int& error) override {
        // Without orCancel poll is given the first entry only. Before PrepareCancel wakeRead_ is
        // -1, an entry that poll ignores.
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        const int ready = poll(fds, orCancel ? 2 : 1, waitMs);
        if (ready < 0) return Failure(error);
        if (ready == 0) return SocketWait::TimedOut;
        // Checked before the socket, so a cancel wins even when data is waiting.
        if (orCancel && fds[1].revents != 0) return SocketWait::Cancelled;
        if ((fds[0].revents & POLLNVAL) != 0) {
            error = EBADF;
            return SocketWait::Failed;
        }
        // Readable, hung up or failed: receiving tells which.
        return SocketWait::Ready;
    }

    // An error or hang-up on the socket also ends the poll and counts as Ready. For a connection
    // under way, ConnectResult then tells success from failure.
    SocketWait WaitWritable(int waitMs, int& error) override {
        pollfd p{fd_, POLLOUT, 0};
        const int ready = poll(&p, 1, waitMs);
        if (ready < 0) return Failure(error);
        if (ready == 0) {
            // poll sets no errno on a time-out, so the code is supplied here.
            error = ETIMEDOUT;
            return SocketWait::TimedOut;
        }
        return SocketWait::Ready;
    }

    std::size_t Pending() override {
        int pending = 0;
        if (ioctl(fd_, FIONREAD, &pending) != 0 || pending < 0) return 0;
        return static_cast<std::size_t>(pending);
    }

    void Cancel() override {
        const char one = 1;
        // The byte is never drained, so every later poll sees the cancel as well.
        while (write(wakeWrite_, &one, 1) < 0 && errno == EINTR) {
        }
    }

    // The descriptor stays open until the destructor runs, so its number cannot be reused while
    // another thread is still in a call on it.
    void Shutdown() override { shutdown(fd_, SHUT_RDWR); }

private:
    // Must be called straight after the failed poll, while errno is still its own. On Interrupted,
    // error is left unchanged.
    static SocketWait Failure(int& error) {
        if (errno == EINTR) return SocketWait::Interrupted;
        error = errno;
        return SocketWait::Failed;
    }

    const int fd_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
};

}  // namespace

namespace socket_layer {

bool Start(int& /*error*/) {
    return true;
}

std::unique_ptr<TcpSocket> DuplicateConnected(std::uintptr_t handle, int& error) {
    const int fd = fcntl(static_cast<int>(handle), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    // The object owns the duplicate from here on, so the early return below closes it and leaves
    // the caller's handle open.
    auto socket = std::make_unique<PosixTcpSocket>(fd);
    if (!SetNonBlockingCloexec(fd)) {
        error = errno;
        return nullptr;
    }
    return socket;
}

// A connection made at once is returned in the same way as one under way; WaitWritable then
// reports Ready without delay.
std::unique_ptr<TcpSocket> StartConnect(const SocketEndpoint& endpoint, int& error) {
    const int fd = socket(endpoint.Family, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    auto connecting = std::make_unique<PosixTcpSocket>(fd);
    if (!SetNonBlockingCloexec(fd)) {
        error = errno;
        return nullptr;
    }
    sockaddr_storage address{};
    const auto length = static_cast<socklen_t>(CopyAddress(endpoint, address));
    // On EINTR the connection goes on in the background, just as with EINPROGRESS.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 &&
        errno != EINPROGRESS && errno != EINTR) {
        error = errno;
        return nullptr;
    }
    return connecting;
}

std::string ErrorText(int code) {
    return std::generic_category().message(code);
}

bool IsConnectionRefused(int code) {
    return code == ECONNREFUSED;
}

std::string LookupFailureText(int status, int systemError) {
    // Only EAI_SYSTEM means that the reason is in errno; other codes have their text in
    // gai_strerror.
    return status == EAI_SYSTEM ? ErrorText(systemError) : gai_strerror(status);
}

}  // namespace socket_layer

}  // namespace trv4
