// The network port's socket layer on Winsock: an event per socket (WSAEventSelect) and a cancel
// event in place of poll and a pipe.

#include "link/net/SocketSystem.h"
// After Winsock's headers, which must come first.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <string>

#include "link/net/TcpSocket.h"
#include "platform/WindowsText.h"

namespace trv4 {

namespace {

// Owns one socket and, once PrepareCancel has run, two events. Receiving is waited for on the
// events, so that Cancel can break in from another thread; connecting and sending are waited for
// with select, which needs no events. closeSeen_ links WaitReadable, which learns of the close, to
// Receive, which turns it into Ended once the remaining data is taken.
class WinsockTcpSocket final : public TcpSocket {
public:
    explicit WinsockTcpSocket(SOCKET s) : socket_(s) {}

    // The events stay invalid when PrepareCancel was not called, or when it failed to create them,
    // hence the checks.
    ~WinsockTcpSocket() override {
        closesocket(socket_);
        if (socketEvent_ != WSA_INVALID_EVENT) WSACloseEvent(socketEvent_);
        if (cancelEvent_ != WSA_INVALID_EVENT) WSACloseEvent(cancelEvent_);
    }

    // SO_ERROR holds the outcome of a connect that finished in the background, so it means
    // something only after WaitWritable has returned Ready. If the query itself fails, its own
    // code stands in as the outcome.
    int ConnectResult() override {
        int soError = 0;
        int length = sizeof soError;
        if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length) !=
            0) {
            return WSAGetLastError();
        }
        return soError;
    }

    void SendAtOnce() override {
        const BOOL one = TRUE;
        setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                   sizeof one);
    }

    // Must succeed before WaitReadable or Cancel is used, as both work on these events. On
    // failure, whatever was created is left to the destructor.
    bool PrepareCancel(int& error) override {
        socketEvent_ = WSACreateEvent();
        cancelEvent_ = WSACreateEvent();
        if (socketEvent_ == WSA_INVALID_EVENT || cancelEvent_ == WSA_INVALID_EVENT ||
            WSAEventSelect(socket_, socketEvent_, FD_READ | FD_CLOSE) != 0) {
            error = WSAGetLastError();
            return false;
        }
        return true;
    }

    // Room must be at least 1, because a count of 0 from recv is taken as an orderly close by the
    // peer.
    Received Receive(std::uint8_t* into, std::size_t room) override {
        const int n = recv(socket_, reinterpret_cast<char*>(into),
                           static_cast<int>(std::min<std::size_t>(room, INT_MAX)), 0);
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
            // After FD_CLOSE nothing more comes: what is not there now never will be.
            if (!closeSeen_) return {};
            return {Received::Kind::Ended, 0, 0};
        }
        if (n <= 0) return {Received::Kind::Ended, 0, n < 0 ? WSAGetLastError() : 0};
        return {Received::Kind::Data, static_cast<std::size_t>(n), 0};
    }

    // May take only part of the data, so the caller goes on from the returned count. A full send
    // buffer is reported as 0, not as an error.
    long Send(const char* data, std::size_t count, int& error) override {
        const int n =
            send(socket_, data, static_cast<int>(std::min<std::size_t>(count, INT_MAX)), 0);
        if (n >= 0) return n;
        if (WSAGetLastError() == WSAEWOULDBLOCK) return 0;
        error = WSAGetLastError();
        return -1;
    }

    SocketWait WaitReadable(int waitMs, bool orCancel, int& error) override {
        // FD_CLOSE is told once: after it, receiving alone says what is left.
        if (closeSeen_) return SocketWait::Ready;
        // The cancel event comes first because the lowest signalled index is returned: when both
        // are set, Cancelled wins. Without orCancel the array starts at the socket event, so that
        // event is always index count - 1: 1 with cancel, 0 without.
        const WSAEVENT events[2] = {cancelEvent_, socketEvent_};
        const DWORD count = orCancel ? 2 : 1;
        const DWORD waited =
            WSAWaitForMultipleEvents(count, orCancel ? events : events + 1, FALSE,
                                     waitMs < 0 ? WSA_INFINITE : static_cast<DWORD>(waitMs), FALSE);
        if (waited == WSA_WAIT_TIMEOUT) return SocketWait::TimedOut;
        if (orCancel && waited == WSA_WAIT_EVENT_0) return SocketWait::Cancelled;
        if (waited != WSA_WAIT_EVENT_0 + count - 1) {
            error = WSAGetLastError();
            return SocketWait::Failed;
        }
        WSANETWORKEVENTS happened{};
        // Also resets the socket event, which would otherwise stay set and make each later wait
        // return at once. Data left unread is not lost: the next recv makes Winsock signal FD_READ
        // again while more remains.
        if (WSAEnumNetworkEvents(socket_, socketEvent_, &happened) != 0) {
            error = WSAGetLastError();
            return SocketWait::Failed;
        }
        if ((happened.lNetworkEvents & FD_CLOSE) != 0) closeSeen_ = true;
        return SocketWait::Ready;
    }

    SocketWait WaitWritable(int waitMs, int& error) override {
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket_, &writable);
        FD_SET(socket_, &failed);  // a connection that fails shows here on Windows
        // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
        timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
        const int ready = select(0, nullptr, &writable, &failed, &wait);
        if (ready == SOCKET_ERROR) {
            error = WSAGetLastError();
            return SocketWait::Failed;
        }
        if (ready == 0) {
            // select reports a time-out by its count alone and sets no error code, so the code is
            // supplied here.
            error = WSAETIMEDOUT;
            return SocketWait::TimedOut;
        }
        return SocketWait::Ready;
    }

    std::size_t Pending() override {
        u_long pending = 0;
        if (ioctlsocket(socket_, FIONREAD, &pending) != 0) return 0;
        return pending;
    }

    // The event stays set, so every later wait sees the cancel as well.
    void Cancel() override { WSASetEvent(cancelEvent_); }

    // Acts on the connection rather than on this handle, so after DuplicateConnected the owner of
    // the original handle sees it end too. Closing the socket alone does not do that.
    void Shutdown() override { shutdown(socket_, SD_BOTH); }

private:
    const SOCKET socket_;
    WSAEVENT socketEvent_ = WSA_INVALID_EVENT;
    WSAEVENT cancelEvent_ = WSA_INVALID_EVENT;
    std::atomic<bool> closeSeen_{false};  // FD_CLOSE came: no further event will say so again
};

}  // namespace

namespace socket_layer {

// Winsock is started once for the program and left running until it ends.
bool Start(int& error) {
    // A static local is initialised once, even when several threads arrive together. A failure is
    // kept as well: later calls return the same code without trying again.
    static const int status = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    error = status;
    return status == 0;
}

// Winsock duplicates in two steps: the first describes the socket for a process, here this one,
// and the second opens a new handle from that description. Both handles then refer to the same
// connection, which lasts until the last of them is closed.
std::unique_ptr<TcpSocket> DuplicateConnected(std::uintptr_t handle, int& error) {
    WSAPROTOCOL_INFOW info{};
    if (WSADuplicateSocketW(static_cast<SOCKET>(handle), GetCurrentProcessId(), &info) != 0) {
        error = WSAGetLastError();
        return nullptr;
    }
    const SOCKET s = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info,
                                0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        error = WSAGetLastError();
        return nullptr;
    }
    // Owned from here on, so the error return below closes the duplicate. The code is read before
    // that, since closing could replace it.
    auto socket = std::make_unique<WinsockTcpSocket>(s);
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        error = WSAGetLastError();
        return nullptr;
    }
    return socket;
}

std::unique_ptr<TcpSocket> StartConnect(const SocketEndpoint& endpoint, int& error) {
    const SOCKET s = WSASocketW(endpoint.Family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        error = WSAGetLastError();
        return nullptr;
    }
    auto connecting = std::make_unique<WinsockTcpSocket>(s);
    // Must come before connect, which would otherwise block until the connection is made or fails.
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        error = WSAGetLastError();
        return nullptr;
    }
    sockaddr_storage address{};
    const auto length = static_cast<int>(CopyAddress(endpoint, address));
    // WSAEWOULDBLOCK is the usual result and means the connection is under way; an immediate
    // success is accepted too. Any other code ends the attempt, and the socket is closed on
    // return.
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), length) != 0 &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
        error = WSAGetLastError();
        return nullptr;
    }
    return connecting;
}

// Winsock's error codes are the system's: their text as a reason inside a sentence.
std::string ErrorText(int code) {
    return WindowsErrorReason(static_cast<unsigned long>(code));
}

// Only an active refusal counts; a time-out or an unreachable network gives false.
bool IsConnectionRefused(int code) {
    return code == WSAECONNREFUSED;
}

// getaddrinfo's status is a Winsock error code.
std::string LookupFailureText(int status, int /*systemError*/) {
    return ErrorText(status);
}

}  // namespace socket_layer

}  // namespace trv4
