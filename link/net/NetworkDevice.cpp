// A serial device server reached over TCP: the port's logic, over the platform's socket layer
// (link/net/TcpSocket.h). All waiting is on a steady clock, like the serial backends.

#include "link/net/NetworkDevice.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "link/ReadClock.h"
#include "link/ReceiveLoop.h"
#include "link/net/CallWithin.h"
#include "link/net/Rfc2217Client.h"
#include "link/net/TcpSocket.h"
#include "link/net/WatchedSocket.h"

namespace trv4 {

namespace {

using Clock = std::chrono::steady_clock;
using socket_layer::ErrorText;

// Telnet answers and purge requests are a few bytes; a server that cannot take them within
// this long has stopped reading.
constexpr std::chrono::milliseconds kControlSendLimit{1000};

std::string SecondsText(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

// A wait of at most one slice, so that the caller can be asked in between.
int SliceUntil(Clock::time_point deadline) {
    return std::min(ReadClock::MsUntil(deadline), static_cast<int>(kKeepWaitingSlice.count()));
}

// ---------------------------------------------------------------------------------------------
// Connection

enum class Attempt { Connected, Failed, TimedOut, Abandoned };

Attempt ConnectTo(const SocketEndpoint& endpoint, Clock::time_point deadline,
                  const std::function<bool()>& keepWaiting, std::unique_ptr<TcpSocket>& socket,
                  int& err) {
    socket = socket_layer::StartConnect(endpoint, err);
    if (!socket) return Attempt::Failed;
    const auto give = [&socket](Attempt attempt) {
        socket.reset();
        return attempt;
    };
    for (;;) {
        switch (socket->WaitWritable(SliceUntil(deadline), err)) {
            case SocketWait::Ready:
                err = socket->ConnectResult();
                return err == 0 ? Attempt::Connected : give(Attempt::Failed);
            case SocketWait::Failed:
                return give(Attempt::Failed);
            case SocketWait::Interrupted:
                continue;
            case SocketWait::TimedOut:
            case SocketWait::Cancelled:
                break;
        }
        if (Clock::now() >= deadline) return give(Attempt::TimedOut);
        if (keepWaiting && !keepWaiting()) return give(Attempt::Abandoned);
    }
}

// ---------------------------------------------------------------------------------------------
// The device

class TcpDevice final : public SerialDevice {
public:
    TcpDevice(std::unique_ptr<TcpSocket> socket, NetworkProtocol protocol,
              NetworkOpenOptions options)
        : socket_(std::move(socket)), protocol_(protocol), options_(std::move(options)) {}

    // RFC 2217: offers the options right after connecting.
    bool Greet(std::string& error) {
        if (protocol_ != NetworkProtocol::Rfc2217) return true;
        int err = 0;
        if (SendAll(client_.Greeting(), Clock::now() + kControlSendLimit, err)) return true;
        error = "cannot negotiate RFC 2217 with the server: " + ErrorText(err);
        return false;
    }

    bool Configure(const LineSettings& settings, std::string& error) override;
    void Purge() override;
    ReadResult Read(std::uint8_t* buffer, std::size_t size, const ReadTimeouts& timeouts) override;
    // The signal stays, so every later read sees the cancel as well.
    void CancelRead() override { socket_->Cancel(); }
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
    // Sends all of bytes by deadline, else false with the code; one sender at a time, so that
    // a Telnet answer from the receive thread never lands inside a request.
    bool SendAll(std::string_view bytes, Clock::time_point deadline, int& error);

    const std::unique_ptr<TcpSocket> socket_;
    const NetworkProtocol protocol_;
    const NetworkOpenOptions options_;
    std::mutex sendMutex_;
    // Receive side. The receive thread reads and purges; the owner purges too (before a
    // request, while a read may be waiting), so taking bytes off the wire is one at a time.
    // Lock order: receiveMutex_, then sendMutex_.
    std::mutex receiveMutex_;
    Rfc2217Client client_;
    std::atomic<bool> ended_{false};
    int endReason_ = 0;  // code of a connection that broke; 0 when the peer closed it
    std::array<std::uint8_t, 1024> wire_{};
};

long TcpDevice::ReceiveSome(std::uint8_t* data, std::size_t room, std::size_t* taken) {
    std::lock_guard lock(receiveMutex_);
    if (ended_) return kEnded;
    const bool raw = protocol_ == NetworkProtocol::Raw;
    room = std::min(room, wire_.size());
    const TcpSocket::Received got = socket_->Receive(raw ? data : wire_.data(), room);
    if (got.Status == TcpSocket::Received::Kind::NothingYet) return kNothingYet;
    if (got.Status == TcpSocket::Received::Kind::Ended) {
        ended_ = true;
        endReason_ = got.Error;
        return kEnded;
    }
    if (taken != nullptr) *taken = got.Count;
    if (raw) return static_cast<long>(got.Count);
    std::string answer;
    const std::size_t count = client_.Receive(
        std::string_view(reinterpret_cast<const char*>(wire_.data()), got.Count), data, answer);
    // A lost answer leaves an option unagreed; Configure reports that, reads go on.
    int ignored = 0;
    if (!answer.empty()) SendAll(answer, Clock::now() + kControlSendLimit, ignored);
    return static_cast<long>(count);
}

bool TcpDevice::AwaitServer(const std::function<bool()>& done, Clock::time_point deadline,
                            std::string& error) {
    std::array<std::uint8_t, 1024> dropped{};
    while (!done()) {
        int err = 0;
        switch (socket_->WaitReadable(SliceUntil(deadline), false, err)) {
            case SocketWait::Ready:
                if (ReceiveSome(dropped.data(), dropped.size()) == kEnded) {
                    error = endReason_ != 0 ? ErrorText(endReason_)
                                            : "the server closed the connection";
                    return false;
                }
                continue;
            case SocketWait::Interrupted:
                continue;
            case SocketWait::Failed:
                error = ErrorText(err);
                return false;
            case SocketWait::TimedOut:
            case SocketWait::Cancelled:
                break;
        }
        if (Clock::now() >= deadline) {
            error = "no answer to RFC 2217 from the server within " +
                    SecondsText(options_.NegotiationLimit);
            return false;
        }
        if (options_.KeepWaiting && !options_.KeepWaiting()) {
            error = "stopped while setting up the line";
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
    int err = 0;
    if (!SendAll(*request, deadline, err)) {
        error = "cannot send the line settings: " + ErrorText(err);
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
    std::size_t pending = socket_->Pending();
    std::array<std::uint8_t, 1024> dropped{};
    while (pending > 0) {
        std::size_t taken = 0;
        const long got = ReceiveSome(dropped.data(), std::min(dropped.size(), pending), &taken);
        if (got == kNothingYet || got == kEnded) break;
        pending -= std::min(taken, pending);
    }
    if (protocol_ == NetworkProtocol::Rfc2217 && !ended_) {
        int ignored = 0;
        SendAll(Rfc2217Client::PurgeRequest(), Clock::now() + kControlSendLimit, ignored);
    }
}

ReadResult TcpDevice::Read(std::uint8_t* buffer, std::size_t size, const ReadTimeouts& timeouts) {
    // As with a serial device that vanishes, an unfinished read delivers nothing.
    if (ended_) return {ReadStatus::Gone, 0};

    // The data bytes, Telnet already taken out, are what a reply is made of.
    auto take = [this](std::uint8_t* at, std::size_t room, int waitMs) -> Arrival {
        int ignored = 0;
        const SocketWait waited = socket_->WaitReadable(waitMs, true, ignored);
        if (waited == SocketWait::Interrupted) return {};  // the wait is recomputed from the clock
        if (waited == SocketWait::TimedOut) return {Arrival::Kind::Silence};  // or the total limit
        if (waited == SocketWait::Cancelled) return {Arrival::Kind::Cancelled};
        // A wait that fails once would fail on every try.
        if (waited == SocketWait::Failed) return {Arrival::Kind::Gone};
        // Readable, hung up or failed: receiving tells which, so a dead socket is never waited
        // on again.
        const long got = ReceiveSome(at, room);
        if (got == kEnded) return {Arrival::Kind::Gone};
        return {Arrival::Kind::Bytes, got > 0 ? static_cast<std::size_t>(got) : 0};
    };
    return RunReceiveLoop(buffer, size, timeouts, take).Result;
}

bool TcpDevice::Write(const std::uint8_t* data, std::size_t count, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    const std::string_view bytes(reinterpret_cast<const char*>(data), count);
    int ignored = 0;
    if (protocol_ == NetworkProtocol::Raw) return SendAll(bytes, deadline, ignored);
    return SendAll(telnet::Escape(bytes), deadline, ignored);
}

bool TcpDevice::SendAll(std::string_view bytes, Clock::time_point deadline, int& error) {
    std::lock_guard lock(sendMutex_);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const long n = socket_->Send(bytes.data() + sent, bytes.size() - sent, error);
        if (n < 0) return false;
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        switch (socket_->WaitWritable(ReadClock::MsUntil(deadline), error)) {
            case SocketWait::Ready:
            case SocketWait::Interrupted:
                continue;
            case SocketWait::TimedOut:
            case SocketWait::Cancelled:
                // Telnet cut in the middle of a sequence cannot be put right: the rest of the
                // stream would be misread. End the connection; the receive loop sees it go.
                if (sent > 0 && protocol_ == NetworkProtocol::Rfc2217) socket_->Shutdown();
                return false;
            case SocketWait::Failed:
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
    int startError = 0;
    if (!socket_layer::Start(startError)) {
        return fail(PortOpenErrorKind::Other, ErrorText(startError));
    }
    const auto deadline = Clock::now() + options.ConnectLimit;
    const std::string abandoned = "stopped while connecting";

    // An address needs no name service; a name may keep it waiting for long, so the lookup
    // runs on a thread of its own and is given up at the deadline.
    EndpointLookup lookup = socket_layer::LookUp(address.Host, address.Port, true);
    const bool numeric = lookup.Found;
    if (!numeric) {
        try {
            auto found = CallWithin<EndpointLookup>(
                [host = address.Host, port = address.Port] {
                    return socket_layer::LookUp(host, port, false);
                },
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
    if (!lookup.Found) {
        return fail(lookup.NoSuchName ? PortOpenErrorKind::NoDevice : PortOpenErrorKind::Other,
                    lookup.Reason);
    }
    if (lookup.Endpoints.empty()) {
        return fail(PortOpenErrorKind::NoDevice, "the name has no address");
    }

    // Every address in the order the resolver gives them, within the one time limit.
    std::unique_ptr<TcpSocket> socket;
    int lastError = 0;
    std::string lastFailure;
    for (const SocketEndpoint& endpoint : lookup.Endpoints) {
        const Attempt attempt =
            ConnectTo(endpoint, deadline, options.KeepWaiting, socket, lastError);
        if (attempt == Attempt::Connected) break;
        if (attempt == Attempt::TimedOut) {
            return fail(PortOpenErrorKind::Other, "Connection timed out: no connection within " +
                                                      SecondsText(options.ConnectLimit));
        }
        if (attempt == Attempt::Abandoned) return fail(PortOpenErrorKind::Other, abandoned);
        lastFailure = ErrorText(lastError);
        if (!numeric) lastFailure += " (" + socket_layer::NumericHost(endpoint) + ")";
    }
    if (!socket) {
        // Refused: the server is there, but nothing listens on that port.
        return fail(socket_layer::IsConnectionRefused(lastError) ? PortOpenErrorKind::NoDevice
                                                                 : PortOpenErrorKind::Other,
                    lastFailure);
    }

    // Requests are a few bytes each and wait for their reply: send them at once.
    socket->SendAtOnce();
    int cancelError = 0;
    if (!socket->PrepareCancel(cancelError)) {
        return fail(PortOpenErrorKind::Other, ErrorText(cancelError));
    }
    auto device = std::make_unique<TcpDevice>(std::move(socket), address.Protocol, options);
    std::string reason;
    if (!device->Greet(reason)) return fail(PortOpenErrorKind::Other, reason);
    return device;
}

std::unique_ptr<SerialDevice> AdoptNetworkConnection(std::uintptr_t handle,
                                                     const NetworkOpenOptions& options,
                                                     PortOpenError& error) {
    int err = 0;
    if (!socket_layer::Start(err)) {
        error = {PortOpenErrorKind::Other, ErrorText(err), {}};
        return nullptr;
    }
    std::unique_ptr<TcpSocket> socket = socket_layer::DuplicateConnected(handle, err);
    if (socket && options.Watch != nullptr)
        socket = std::make_unique<WatchedSocket>(std::move(socket), *options.Watch);
    if (socket) socket->SendAtOnce();
    if (!socket || !socket->PrepareCancel(err)) {
        error = {PortOpenErrorKind::Other, ErrorText(err), {}};
        return nullptr;
    }
    return std::make_unique<TcpDevice>(std::move(socket), NetworkProtocol::Raw, options);
}

}  // namespace trv4
