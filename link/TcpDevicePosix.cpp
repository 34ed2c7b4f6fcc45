// A serial device server reached over TCP, on POSIX sockets; all waiting in poll on a steady
// clock, like the serial backend.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "link/CallWithin.h"
#include "link/NetworkDevice.h"
#include "link/ReadClock.h"
#include "link/Rfc2217Client.h"

namespace trv4 {

namespace {

using Clock = std::chrono::steady_clock;

// Telnet answers and purge requests are a few bytes; a server that cannot take them within
// this long has stopped reading.
constexpr std::chrono::milliseconds kControlSendLimit{1000};

std::string Reason(int err) {
    return std::generic_category().message(err);
}

std::string SecondsText(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

bool SetNonBlockingCloexec(int fd) {
    const int fl = fcntl(fd, F_GETFL);
    const int fd_fl = fcntl(fd, F_GETFD);
    return fl >= 0 && fd_fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0 &&
           fcntl(fd, F_SETFD, fd_fl | FD_CLOEXEC) == 0;
}

// Waits in poll for events on fd until deadline, asking keepWaiting every slice.
enum class Waited { Ready, TimedOut, Abandoned, Failed };
Waited WaitForSocket(int fd, short events, Clock::time_point deadline,
                     const std::function<bool()>& keepWaiting, short& revents) {
    for (;;) {
        const int left = ReadClock::MsUntil(deadline);
        const int slice = std::min(left, static_cast<int>(kKeepWaitingSlice.count()));
        pollfd p{fd, events, 0};
        const int ready = poll(&p, 1, slice);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Waited::Failed;
        }
        if (ready > 0) {
            revents = p.revents;
            return Waited::Ready;
        }
        if (Clock::now() >= deadline) return Waited::TimedOut;
        if (keepWaiting && !keepWaiting()) return Waited::Abandoned;
    }
}

// ---------------------------------------------------------------------------------------------
// Name resolution and connection

struct Endpoint {
    sockaddr_storage Address{};
    socklen_t Length = 0;
    int Family = AF_UNSPEC;
};

struct Lookup {
    int Status = 0;       // getaddrinfo's result
    int SystemError = 0;  // errno when Status is EAI_SYSTEM
    std::vector<Endpoint> Endpoints;
};

Lookup LookUp(const std::string& host, std::uint16_t port, bool numericOnly) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
    addrinfo* list = nullptr;
    Lookup lookup;
    lookup.Status = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    lookup.SystemError = errno;
    if (lookup.Status != 0) return lookup;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Endpoint endpoint;
        std::memcpy(&endpoint.Address, a->ai_addr, a->ai_addrlen);
        endpoint.Length = a->ai_addrlen;
        endpoint.Family = a->ai_family;
        lookup.Endpoints.push_back(endpoint);
    }
    freeaddrinfo(list);
    return lookup;
}

std::string LookupReason(const Lookup& lookup) {
    if (lookup.Status == EAI_SYSTEM) return Reason(lookup.SystemError);
    return gai_strerror(lookup.Status);
}

std::string NumericHost(const Endpoint& endpoint) {
    char text[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&endpoint.Address), endpoint.Length, text,
                    sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) {
        return "?";
    }
    return text;
}

enum class Attempt { Connected, Failed, TimedOut, Abandoned };

Attempt ConnectTo(const Endpoint& endpoint, Clock::time_point deadline,
                  const std::function<bool()>& keepWaiting, int& fd, int& err) {
    fd = socket(endpoint.Family, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) {
        err = errno;
        return Attempt::Failed;
    }
    const auto fail = [&fd, &err](int reason) {
        err = reason;
        close(fd);
        fd = -1;
        return Attempt::Failed;
    };
    if (!SetNonBlockingCloexec(fd)) return fail(errno);
    // On EINTR the connection goes on in the background, just as with EINPROGRESS.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&endpoint.Address), endpoint.Length) != 0 &&
        errno != EINPROGRESS && errno != EINTR) {
        return fail(errno);
    }
    short revents = 0;
    switch (WaitForSocket(fd, POLLOUT, deadline, keepWaiting, revents)) {
        case Waited::Ready:
            break;
        case Waited::Failed:
            return fail(errno);
        case Waited::TimedOut:
            close(fd);
            fd = -1;
            return Attempt::TimedOut;
        case Waited::Abandoned:
            close(fd);
            fd = -1;
            return Attempt::Abandoned;
    }
    int soError = 0;
    socklen_t length = sizeof soError;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) return fail(errno);
    if (soError != 0) return fail(soError);
    return Attempt::Connected;
}

// ---------------------------------------------------------------------------------------------
// The device

class TcpDevice final : public SerialDevice {
public:
    TcpDevice(int fd, int wakeRead, int wakeWrite, NetworkProtocol protocol,
              NetworkOpenOptions options)
        : fd_(fd),
          wakeRead_(wakeRead),
          wakeWrite_(wakeWrite),
          protocol_(protocol),
          options_(std::move(options)) {}

    ~TcpDevice() override {
        close(fd_);
        close(wakeRead_);
        close(wakeWrite_);
    }

    // RFC 2217: offers the options right after connecting.
    bool Greet(std::string& error) {
        if (protocol_ != NetworkProtocol::Rfc2217) return true;
        if (SendAll(client_.Greeting(), Clock::now() + kControlSendLimit)) return true;
        error = "cannot negotiate RFC 2217 with the server: " + Reason(errno);
        return false;
    }

    bool Configure(const LineSettings& settings, std::string& error) override;
    void Purge() override;
    ReadResult Read(std::uint8_t* buffer, std::size_t size, const ReadTimeouts& timeouts) override;
    void CancelRead() override {
        const char one = 1;
        // The byte is never drained, so every later poll sees the cancel as well.
        while (write(wakeWrite_, &one, 1) < 0 && errno == EINTR) {
        }
    }
    bool Write(const std::uint8_t* data, std::size_t count, int timeoutMs) override;

private:
    static constexpr long kNothingYet = -1;
    static constexpr long kEnded = -2;

    // Takes what the socket holds, up to room bytes off the wire, without waiting: the data
    // bytes go to data and Telnet answers are sent. The number of data bytes, kNothingYet, or
    // kEnded when the connection is over (the peer closed it or it broke); taken holds the
    // bytes taken off the wire.
    long ReceiveSome(std::uint8_t* data, std::size_t room, std::size_t* taken = nullptr);
    // Waits until done() holds, taking (and dropping) what arrives meanwhile.
    bool AwaitServer(const std::function<bool()>& done, Clock::time_point deadline,
                     std::string& error);
    // Sends all of bytes by deadline; one sender at a time, so that a Telnet answer from the
    // receive thread never lands inside a request.
    bool SendAll(std::string_view bytes, Clock::time_point deadline);

    const int fd_;
    const int wakeRead_;
    const int wakeWrite_;
    const NetworkProtocol protocol_;
    const NetworkOpenOptions options_;
    std::mutex sendMutex_;
    // Receive side. The receive thread reads and purges; the owner purges too (before a
    // request, while a read may be waiting), so taking bytes off the wire is one at a time.
    // Lock order: receiveMutex_, then sendMutex_.
    std::mutex receiveMutex_;
    Rfc2217Client client_;
    std::atomic<bool> ended_{false};
    int endReason_ = 0;  // errno of a connection that broke; 0 when the peer closed it
    std::array<char, 1024> wire_{};
};

long TcpDevice::ReceiveSome(std::uint8_t* data, std::size_t room, std::size_t* taken) {
    std::lock_guard lock(receiveMutex_);
    if (ended_) return kEnded;
    const bool raw = protocol_ == NetworkProtocol::Raw;
    room = std::min(room, wire_.size());
    ssize_t n;
    do {
        n = recv(fd_, raw ? static_cast<void*>(data) : wire_.data(), room, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kNothingYet;
    if (n <= 0) {
        ended_ = true;
        endReason_ = n < 0 ? errno : 0;
        return kEnded;
    }
    if (taken != nullptr) *taken = static_cast<std::size_t>(n);
    if (raw) return n;
    std::string answer;
    const std::size_t count =
        client_.Receive(std::string_view(wire_.data(), static_cast<std::size_t>(n)), data, answer);
    // A lost answer leaves an option unagreed; Configure reports that, reads go on.
    if (!answer.empty()) SendAll(answer, Clock::now() + kControlSendLimit);
    return static_cast<long>(count);
}

bool TcpDevice::AwaitServer(const std::function<bool()>& done, Clock::time_point deadline,
                            std::string& error) {
    std::array<std::uint8_t, 1024> dropped{};
    while (!done()) {
        short revents = 0;
        switch (WaitForSocket(fd_, POLLIN, deadline, options_.KeepWaiting, revents)) {
            case Waited::Ready:
                break;
            case Waited::TimedOut:
                error = "no answer to RFC 2217 from the server within " +
                        SecondsText(options_.NegotiationLimit);
                return false;
            case Waited::Abandoned:
                error = "stopped while setting up the line";
                return false;
            case Waited::Failed:
                error = Reason(errno);
                return false;
        }
        if (ReceiveSome(dropped.data(), dropped.size()) == kEnded) {
            error = endReason_ != 0 ? Reason(endReason_) : "the server closed the connection";
            return false;
        }
    }
    return true;
}

bool TcpDevice::Configure(const LineSettings& settings, std::string& error) {
    // A raw port speaks through the server's own line settings.
    if (protocol_ == NetworkProtocol::Raw) return true;

    const auto deadline = Clock::now() + options_.NegotiationLimit;
    if (!AwaitServer([this] { return client_.ComPort() != Rfc2217Client::ComPortState::Pending; },
                     deadline, error)) {
        return false;
    }
    if (client_.ComPort() == Rfc2217Client::ComPortState::Refused) {
        error = "the server refused the COM port control option (RFC 2217)";
        return false;
    }
    const auto request = client_.SettingsRequest(settings, error);
    if (!request) return false;
    if (!SendAll(*request, deadline)) {
        error = "cannot send the line settings: " + Reason(errno);
        return false;
    }
    std::string mismatch;
    if (!AwaitServer([&] { return client_.SettingsAnswered(mismatch); }, deadline, error)) {
        return false;
    }
    if (!mismatch.empty()) {
        error = mismatch;
        return false;
    }
    return true;
}

void TcpDevice::Purge() {
    // What has arrived so far, and no more: a server that never stops sending must not keep
    // the purge going.
    int pending = 0;
    if (ioctl(fd_, FIONREAD, &pending) != 0) pending = 0;
    std::array<std::uint8_t, 1024> dropped{};
    while (pending > 0) {
        std::size_t taken = 0;
        const long got = ReceiveSome(
            dropped.data(), std::min(dropped.size(), static_cast<std::size_t>(pending)), &taken);
        if (got == kNothingYet || got == kEnded) break;
        pending -= static_cast<int>(taken);
    }
    if (protocol_ == NetworkProtocol::Rfc2217 && !ended_) {
        SendAll(Rfc2217Client::PurgeRequest(), Clock::now() + kControlSendLimit);
    }
}

ReadResult TcpDevice::Read(std::uint8_t* buffer, std::size_t size, const ReadTimeouts& timeouts) {
    ReadResult result;
    // As with a serial device that vanishes, an unfinished read delivers nothing.
    auto gone = [&result] {
        result.Status = ReadStatus::Gone;
        result.Count = 0;
        return result;
    };
    if (ended_) return gone();

    ReadClock clock(timeouts, size);
    while (result.Count < size) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        const int ready = poll(fds, 2, clock.WaitMs(result.Count));
        if (ready < 0) {
            if (errno == EINTR) continue;  // the wait is recomputed from the clock
            return gone();                 // a wait that fails once would fail on every try
        }
        if (ready == 0) break;  // silence (or the total limit) ends the read
        if (fds[1].revents != 0) {
            result.Status = ReadStatus::Cancelled;
            result.Count = 0;
            return result;
        }
        if ((fds[0].revents & POLLNVAL) != 0) return gone();
        // Readable, hung up or failed: recv tells which, so a dead socket is never polled again.
        const long got = ReceiveSome(buffer + result.Count, size - result.Count);
        if (got == kEnded) return gone();
        if (got > 0) {
            result.Count += static_cast<std::size_t>(got);
            clock.Arrived();
            // The data bytes, Telnet already taken out, are what a reply is made of.
            if (timeouts.CompleteReply != nullptr) {
                const std::size_t reply = timeouts.CompleteReply({buffer, result.Count});
                if (reply > 0) {
                    result.Count = std::min(reply, result.Count);
                    return result;
                }
            }
        }
    }
    return result;
}

bool TcpDevice::Write(const std::uint8_t* data, std::size_t count, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    const std::string_view bytes(reinterpret_cast<const char*>(data), count);
    if (protocol_ == NetworkProtocol::Raw) return SendAll(bytes, deadline);
    return SendAll(telnet::Escape(bytes), deadline);
}

bool TcpDevice::SendAll(std::string_view bytes, Clock::time_point deadline) {
    std::lock_guard lock(sendMutex_);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;

        pollfd p{fd_, POLLOUT, 0};
        const int ready = poll(&p, 1, ReadClock::MsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        if (ready == 0) {
            // Telnet cut in the middle of a sequence cannot be put right: the rest of the
            // stream would be misread. End the connection; the receive loop sees it go.
            if (sent > 0 && protocol_ == NetworkProtocol::Rfc2217) shutdown(fd_, SHUT_RDWR);
            errno = ETIMEDOUT;
            return false;
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<SerialDevice> OpenNetworkDevice(const NetworkAddress& address,
                                                const NetworkOpenOptions& options,
                                                PortOpenError& error) {
    const auto fail = [&error](PortOpenErrorKind kind, std::string reason) {
        error = {kind, std::move(reason), {}};
        return nullptr;
    };
    const auto deadline = Clock::now() + options.ConnectLimit;
    const std::string abandoned = "stopped while connecting";

    // An address needs no name service; a name may keep it waiting for long, so the lookup
    // runs on a thread of its own and is given up at the deadline.
    Lookup lookup = LookUp(address.Host, address.Port, true);
    const bool numeric = lookup.Status == 0;
    if (!numeric) {
        try {
            auto found = CallWithin<Lookup>(
                [host = address.Host, port = address.Port] { return LookUp(host, port, false); },
                deadline, options.KeepWaiting);
            if (!found) {
                return fail(PortOpenErrorKind::Other,
                            Clock::now() >= deadline ? "no answer from the name service within " +
                                                           SecondsText(options.ConnectLimit)
                                                     : abandoned);
            }
            lookup = std::move(*found);
        } catch (const std::system_error& e) {
            return fail(PortOpenErrorKind::Other,
                        std::string("cannot look the name up: ") + e.what());
        }
    }
    if (lookup.Status != 0) {
        return fail(
            lookup.Status == EAI_NONAME ? PortOpenErrorKind::NoDevice : PortOpenErrorKind::Other,
            LookupReason(lookup));
    }
    if (lookup.Endpoints.empty()) {
        return fail(PortOpenErrorKind::NoDevice, "the name has no address");
    }

    // Every address in the order the resolver gives them, within the one time limit.
    int fd = -1;
    int lastError = 0;
    std::string lastFailure;
    for (const Endpoint& endpoint : lookup.Endpoints) {
        const Attempt attempt = ConnectTo(endpoint, deadline, options.KeepWaiting, fd, lastError);
        if (attempt == Attempt::Connected) break;
        if (attempt == Attempt::TimedOut) {
            return fail(PortOpenErrorKind::Other, "Connection timed out: no connection within " +
                                                      SecondsText(options.ConnectLimit));
        }
        if (attempt == Attempt::Abandoned) return fail(PortOpenErrorKind::Other, abandoned);
        lastFailure = Reason(lastError);
        if (!numeric) lastFailure += " (" + NumericHost(endpoint) + ")";
    }
    if (fd < 0) {
        // Refused: the server is there, but nothing listens on that port.
        return fail(
            lastError == ECONNREFUSED ? PortOpenErrorKind::NoDevice : PortOpenErrorKind::Other,
            lastFailure);
    }

    // Requests are a few bytes each and wait for their reply: send them at once.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    int wake[2];
    if (pipe(wake) != 0) {
        const int err = errno;
        close(fd);
        return fail(PortOpenErrorKind::Other, Reason(err));
    }
    if (!SetNonBlockingCloexec(wake[0]) || !SetNonBlockingCloexec(wake[1])) {
        const int err = errno;
        close(wake[0]);
        close(wake[1]);
        close(fd);
        return fail(PortOpenErrorKind::Other, Reason(err));
    }
    auto device = std::make_unique<TcpDevice>(fd, wake[0], wake[1], address.Protocol, options);
    std::string reason;
    if (!device->Greet(reason)) return fail(PortOpenErrorKind::Other, reason);
    return device;
}

}  // namespace trv4
