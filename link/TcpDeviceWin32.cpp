// A serial device server reached over TCP, on Winsock: the POSIX backend's rules, with an event
// per socket (WSAEventSelect) and a cancel event in place of poll and a pipe.

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come first.
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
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

// Limits the small control messages: the greeting, Telnet answers and purge requests. Line
// settings run against the negotiation deadline instead, and requests against the timeout given to
// Write.
constexpr std::chrono::milliseconds kControlSendLimit{1000};

// The system's text for a Winsock or Windows error code, as UTF-8 without the closing period.
std::string Reason(int code) {
    // FormatMessageW allocates this buffer itself, so it has to go back through LocalFree once the
    // text is copied.
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = length > 0 ? std::wstring(text, length) : std::wstring();
    if (text != nullptr) LocalFree(text);
    // System messages end in a period and a line break; "Refused.\r\n" becomes "Refused", so the
    // text can be joined into a longer sentence.
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' ||
                             wide.back() == L'.')) {
        wide.pop_back();
    }
    // A code without a system text still yields something to report, such as "error 10061".
    if (wide.empty()) return "error " + std::to_string(code);
    // The first call only measures. The length is passed explicitly, so neither call counts or
    // writes a terminating zero.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), bytes,
                        nullptr, nullptr);
    return utf8;
}

// Whole seconds read as seconds, anything else as milliseconds: 5000 gives "5 s", 1500 gives "1500
// ms".
std::string SecondsText(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

// Winsock is started once for the program and left running until it ends.
bool WinsockStarted(int& error) {
    // The initialisation of a local static runs once even when threads race for it. A failed start
    // is remembered too, so later calls report the same code and do not try again.
    static const int status = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    error = status;
    return status == 0;
}

// Waits with select until the socket is writable (or failed) or the slice ends.
enum class Waited { Ready, TimedOut, Abandoned, Failed };
// The wait is cut into slices so that keepWaiting is asked between them; an empty keepWaiting
// waits out the deadline. Readiness is tested before the deadline, so a call with no time left
// still looks at the socket once. After Failed the reason is in WSAGetLastError.
Waited WaitWritable(SOCKET s, Clock::time_point deadline,
                    const std::function<bool()>& keepWaiting) {
    for (;;) {
        const int slice =
            std::min(ReadClock::MsUntil(deadline), static_cast<int>(kKeepWaitingSlice.count()));
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);  // a connection that fails shows here on Windows
        // Seconds and microseconds: a slice of 1500 ms becomes {1, 500000}.
        timeval wait{slice / 1000, (slice % 1000) * 1000};
        // Winsock ignores the first argument. select rewrites both sets and so they are filled
        // anew on every round.
        const int ready = select(0, nullptr, &writable, &failed, &wait);
        if (ready == SOCKET_ERROR) return Waited::Failed;
        if (ready > 0) return Waited::Ready;
        if (Clock::now() >= deadline) return Waited::TimedOut;
        if (keepWaiting && !keepWaiting()) return Waited::Abandoned;
    }
}

// ---------------------------------------------------------------------------------------------
// Name resolution and connection

struct Endpoint {
    // Large enough for IPv4 and IPv6 alike; Length says how much of it is the address.
    sockaddr_storage Address{};
    int Length = 0;
    int Family = AF_UNSPEC;
};

// The error travels inside the result because a lookup may run on another thread, and
// WSAGetLastError is kept per thread.
struct Lookup {
    int Status = 0;  // getaddrinfo's result, a Winsock error code
    std::vector<Endpoint> Endpoints;
};

// With numericOnly the host is only parsed as an address and no name service is asked, so the call
// returns quickly; a name then fails with a nonzero Status. Without it the call may block for
// long.
Lookup LookUp(const std::string& host, std::uint16_t port, bool numericOnly) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Fixing the socket type and protocol keeps an address from being listed once per protocol.
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
    addrinfo* list = nullptr;
    Lookup lookup;
    lookup.Status = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (lookup.Status != 0) return lookup;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        // The size check guards the copy below. The entries are copied by value because the list
        // is freed before the function returns.
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Endpoint endpoint;
        std::memcpy(&endpoint.Address, a->ai_addr, a->ai_addrlen);
        endpoint.Length = static_cast<int>(a->ai_addrlen);
        endpoint.Family = a->ai_family;
        lookup.Endpoints.push_back(endpoint);
    }
    freeaddrinfo(list);
    return lookup;
}

// Writes the address in digits without a reverse lookup, so building an error text never waits for
// the name service. On failure the text still gets a placeholder.
std::string NumericHost(const Endpoint& endpoint) {
    char text[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&endpoint.Address), endpoint.Length, text,
                    sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) {
        return "?";
    }
    return text;
}

// Failed concerns one address and lets the caller try the next one; TimedOut and Abandoned end the
// whole open.
enum class Attempt { Connected, Failed, TimedOut, Abandoned };

// On Connected the caller owns the open socket s. On every other outcome s is INVALID_SOCKET
// again, which the caller relies on to tell that no address worked. Only Failed sets err.
Attempt ConnectTo(const Endpoint& endpoint, Clock::time_point deadline,
                  const std::function<bool()>& keepWaiting, SOCKET& s, int& err) {
    // The handle is not inheritable, so a child process cannot keep the connection open after this
    // one closes it.
    s = WSASocketW(endpoint.Family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        err = WSAGetLastError();
        return Attempt::Failed;
    }
    // Closes the socket and passes the outcome through. Callers store the error code in err first,
    // because closesocket may replace the thread's last error.
    const auto give = [&s](Attempt attempt) {
        closesocket(s);
        s = INVALID_SOCKET;
        return attempt;
    };
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        err = WSAGetLastError();
        return give(Attempt::Failed);
    }
    // On a non-blocking socket WSAEWOULDBLOCK is the normal answer: the connection is being made
    // in the background, and the wait below sees it finish.
    if (connect(s, reinterpret_cast<const sockaddr*>(&endpoint.Address), endpoint.Length) != 0 &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
        err = WSAGetLastError();
        return give(Attempt::Failed);
    }
    switch (WaitWritable(s, deadline, keepWaiting)) {
        case Waited::Ready:
            break;
        case Waited::Failed:
            err = WSAGetLastError();
            return give(Attempt::Failed);
        case Waited::TimedOut:
            return give(Attempt::TimedOut);
        case Waited::Abandoned:
            return give(Attempt::Abandoned);
    }
    // The wait reports both success and failure as Ready. SO_ERROR tells them apart: 0 means
    // connected, otherwise it is the reason, for example WSAECONNREFUSED.
    int soError = 0;
    int length = sizeof soError;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length) != 0) {
        err = WSAGetLastError();
        return give(Attempt::Failed);
    }
    if (soError != 0) {
        err = soError;
        return give(Attempt::Failed);
    }
    return Attempt::Connected;
}

// ---------------------------------------------------------------------------------------------
// The device

class TcpDevice final : public SerialDevice {
public:
    // Takes ownership of the socket and both events, which must be valid; the destructor closes
    // them.
    TcpDevice(SOCKET s, WSAEVENT socketEvent, WSAEVENT cancelEvent, NetworkProtocol protocol,
              NetworkOpenOptions options)
        : socket_(s),
          socketEvent_(socketEvent),
          cancelEvent_(cancelEvent),
          protocol_(protocol),
          options_(std::move(options)) {}

    // No thread may still be inside Read or Write here, as they would go on using closed handles.
    ~TcpDevice() override {
        closesocket(socket_);
        WSACloseEvent(socketEvent_);
        WSACloseEvent(cancelEvent_);
    }

    // Only sends the offer; the server's answer is taken in later, when Configure waits for it. A
    // raw connection has nothing to negotiate.
    bool Greet(std::string& error) {
        if (protocol_ != NetworkProtocol::Rfc2217) return true;
        if (SendAll(client_.Greeting(), Clock::now() + kControlSendLimit)) return true;
        error = "cannot negotiate RFC 2217 with the server: " + Reason(WSAGetLastError());
        return false;
    }

    bool Configure(const LineSettings& settings, std::string& error) override;
    void Purge() override;
    ReadResult Read(std::uint8_t* buffer, std::size_t size, const ReadTimeouts& timeouts) override;
    // The event stays set, so every later read sees the cancel as well.
    void CancelRead() override { WSASetEvent(cancelEvent_); }
    bool Write(const std::uint8_t* data, std::size_t count, int timeoutMs) override;

private:
    // Both marks are negative because 0 is a valid count: bytes came, but all of them were Telnet.
    static constexpr long kNothingYet = -1;
    static constexpr long kEnded = -2;
    enum class Event { Socket, Cancel, Timeout, Failed };

    // Waits up to waitMs (-1: without limit) for the socket's events or the cancel; resets the
    // socket's event and notes a closed connection.
    Event WaitEvent(int waitMs);
    // Takes at most one chunk without waiting. Returns the number of data bytes, or one of the
    // marks above; taken receives the number of bytes off the wire, which may be larger.
    long ReceiveSome(std::uint8_t* data, std::size_t room, std::size_t* taken = nullptr);
    bool AwaitServer(const std::function<bool()>& done, Clock::time_point deadline,
                     std::string& error);
    bool SendAll(std::string_view bytes, Clock::time_point deadline);

    // The handles never change after construction, so both threads may use them without a lock.
    const SOCKET socket_;
    const WSAEVENT socketEvent_;
    const WSAEVENT cancelEvent_;
    const NetworkProtocol protocol_;
    const NetworkOpenOptions options_;
    // Shared by the owner's requests and the receive thread's Telnet answers. ReceiveSome sends
    // while it holds receiveMutex_, so the order is receiveMutex_ first; taking bytes in while
    // holding sendMutex_ could deadlock.
    std::mutex sendMutex_;
    // Receive side, as in the POSIX backend: taking bytes off the wire is one at a time.
    std::mutex receiveMutex_;
    // Fed only under receiveMutex_, so that it gets the bytes in the order they came off the wire.
    Rfc2217Client client_;
    std::atomic<bool> closeSeen_{false};  // FD_CLOSE came: no further event will say so again
    // Set once and never cleared. It is atomic because Read and Purge test it without the lock.
    std::atomic<bool> ended_{false};
    // The Winsock code of a connection that broke; it stays 0 when the peer closed it.
    int endReason_ = 0;
    // Holds raw bytes until Telnet is taken out. Its size also limits a single receive on a raw
    // connection.
    std::array<char, 1024> wire_{};
};

TcpDevice::Event TcpDevice::WaitEvent(int waitMs) {
    // When both events are set the wait reports the lowest index, so a cancel wins over data that
    // keeps arriving.
    const WSAEVENT events[2] = {cancelEvent_, socketEvent_};
    const DWORD waited = WSAWaitForMultipleEvents(
        2, events, FALSE, waitMs < 0 ? WSA_INFINITE : static_cast<DWORD>(waitMs), FALSE);
    if (waited == WSA_WAIT_TIMEOUT) return Event::Timeout;
    if (waited == WSA_WAIT_EVENT_0) return Event::Cancel;
    if (waited != WSA_WAIT_EVENT_0 + 1) return Event::Failed;
    WSANETWORKEVENTS happened{};
    // Fetches what happened and resets the event in one step. This comes before any recv, so that
    // bytes arriving afterwards set the event again and are not missed.
    if (WSAEnumNetworkEvents(socket_, socketEvent_, &happened) != 0) return Event::Failed;
    if ((happened.lNetworkEvents & FD_CLOSE) != 0) closeSeen_ = true;
    return Event::Socket;
}

long TcpDevice::ReceiveSome(std::uint8_t* data, std::size_t room, std::size_t* taken) {
    std::lock_guard lock(receiveMutex_);
    if (ended_) return kEnded;
    const bool raw = protocol_ == NetworkProtocol::Raw;
    // A larger request is served in parts: with room for 4096 bytes one call takes at most 1024,
    // and the callers loop for the rest.
    room = std::min(room, wire_.size());
    // Raw bytes go straight to the caller. Telnet bytes pass through wire_ first, since they still
    // contain commands.
    const int n = recv(socket_, raw ? reinterpret_cast<char*>(data) : wire_.data(),
                       static_cast<int>(room), 0);
    // An event does not promise bytes: a purge on the other thread may already have taken them.
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
        // After FD_CLOSE nothing more comes: what is not there now never will be.
        if (!closeSeen_) return kNothingYet;
        ended_ = true;
        return kEnded;
    }
    // A result of 0 is an orderly close by the peer, a negative one a broken connection.
    if (n <= 0) {
        ended_ = true;
        endReason_ = n < 0 ? WSAGetLastError() : 0;
        return kEnded;
    }
    // Counted before Telnet is taken out, so that Purge can compare it with the number of bytes
    // pending on the wire.
    if (taken != nullptr) *taken = static_cast<std::size_t>(n);
    if (raw) return n;
    std::string answer;
    const std::size_t count =
        client_.Receive(std::string_view(wire_.data(), static_cast<std::size_t>(n)), data, answer);
    // Sent under receiveMutex_, so answers leave in the order their questions came. The result is
    // ignored: a lost answer leaves an option unsettled, but the data bytes are still good.
    if (!answer.empty()) SendAll(answer, Clock::now() + kControlSendLimit);
    return static_cast<long>(count);
}

// Progress comes from ReceiveSome, which feeds client_; done looks at the state this leaves. It is
// tested before the first wait, so an answer already taken in costs no time.
bool TcpDevice::AwaitServer(const std::function<bool()>& done, Clock::time_point deadline,
                            std::string& error) {
    std::array<std::uint8_t, 1024> dropped{};
    while (!done()) {
        const int slice =
            std::min(ReadClock::MsUntil(deadline), static_cast<int>(kKeepWaitingSlice.count()));
        // After FD_CLOSE the event is not set again, so waiting would only run into the deadline;
        // recv now tells what is left.
        const Event event = closeSeen_ ? Event::Socket : WaitEvent(slice);
        if (event == Event::Failed) {
            error = Reason(WSAGetLastError());
            return false;
        }
        if (event == Event::Socket) {
            if (ReceiveSome(dropped.data(), dropped.size()) == kEnded) {
                error = endReason_ != 0 ? Reason(endReason_) : "the server closed the connection";
                return false;
            }
            continue;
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
    if (protocol_ == NetworkProtocol::Raw) return true;
    // One deadline covers both waits and the send: if agreeing on the option takes 2 s of a 5 s
    // limit, 3 s remain for the settings.
    const auto deadline = Clock::now() + options_.NegotiationLimit;
    // The settings may only be sent once the server has accepted the option, so its answer is
    // awaited first.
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
        error = "cannot send the line settings: " + Reason(WSAGetLastError());
        return false;
    }
    // Filled while the answers are checked. An answer that differs from the request fails the call
    // even though the server did reply.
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
    u_long pending = 0;
    // If the count cannot be had, nothing is dropped here, but the server is still asked to purge.
    if (ioctlsocket(socket_, FIONREAD, &pending) != 0) pending = 0;
    std::array<std::uint8_t, 1024> dropped{};
    // Drops only what was there at the start: with 1500 bytes pending it takes up to 1024, then
    // 476. The bytes still pass through client_, so Telnet commands among them are answered.
    while (pending > 0) {
        std::size_t taken = 0;
        const long got = ReceiveSome(
            dropped.data(), std::min(dropped.size(), static_cast<std::size_t>(pending)), &taken);
        if (got == kNothingYet || got == kEnded) break;
        // pending is unsigned; the limit keeps the subtraction from wrapping round to a huge
        // count.
        pending -= static_cast<u_long>(std::min<std::size_t>(taken, pending));
    }
    // Bytes the server still holds in its own buffers are out of reach from here, so it is asked
    // to drop them.
    if (protocol_ == NetworkProtocol::Rfc2217 && !ended_) {
        SendAll(Rfc2217Client::PurgeRequest(), Clock::now() + kControlSendLimit);
    }
}

// Collects data bytes until the buffer is full, the clock runs out or CompleteReply finds a whole
// reply. Cancel and a lost connection deliver no bytes, even if some had arrived.
ReadResult TcpDevice::Read(std::uint8_t* buffer, std::size_t size, const ReadTimeouts& timeouts) {
    ReadResult result;
    auto gone = [&result] {
        result.Status = ReadStatus::Gone;
        result.Count = 0;
        return result;
    };
    if (ended_) return gone();

    ReadClock clock(timeouts, size);
    while (result.Count < size) {
        // FD_CLOSE is told once: after it, recv alone says what is left.
        const Event event = closeSeen_ ? Event::Socket : WaitEvent(clock.WaitMs(result.Count));
        // Silence is a normal end: the bytes collected so far are returned.
        if (event == Event::Timeout) break;
        if (event == Event::Cancel) {
            result.Status = ReadStatus::Cancelled;
            result.Count = 0;
            return result;
        }
        if (event == Event::Failed) return gone();
        // With kNothingYet (the owner's purge took the bytes) or 0 (only Telnet came) the loop
        // waits on without calling Arrived, so neither counts as a sign of life from the device.
        const long got = ReceiveSome(buffer + result.Count, size - result.Count);
        if (got == kEnded) return gone();
        if (got > 0) {
            result.Count += static_cast<std::size_t>(got);
            clock.Arrived();
            // The data bytes, Telnet already taken out, are what a reply is made of.
            if (timeouts.CompleteReply != nullptr) {
                // The rule sees everything read so far, not just the last chunk, since a reply may
                // come in pieces; 0 means not complete yet.
                const std::size_t reply = timeouts.CompleteReply({buffer, result.Count});
                if (reply > 0) {
                    // With 11 bytes read and a reply of 8, Count becomes 8 and the other 3 are
                    // dropped. The limit keeps Count from exceeding what was really read.
                    result.Count = std::min(reply, result.Count);
                    return result;
                }
            }
        }
    }
    return result;
}

// True means the system has accepted all the bytes for sending, not that the server has received
// them. A negative timeout counts as 0: what fits at once is sent.
bool TcpDevice::Write(const std::uint8_t* data, std::size_t count, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    const std::string_view bytes(reinterpret_cast<const char*>(data), count);
    if (protocol_ == NetworkProtocol::Raw) return SendAll(bytes, deadline);
    // In Telnet the byte 0xFF starts a command, so it is doubled in data; the bytes sent may
    // outnumber count.
    return SendAll(telnet::Escape(bytes), deadline);
}

bool TcpDevice::SendAll(std::string_view bytes, Clock::time_point deadline) {
    // Held until the last byte is out, including the waits, so that two messages are never mixed
    // on the wire.
    std::lock_guard lock(sendMutex_);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only a part: if 6 of 10 bytes go, the next round sends the remaining 4
        // from offset 6.
        const int n = send(socket_, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
        // Uses select because the socket's event covers only reading and closing. No keepWaiting
        // is passed, as this may run on the receive thread while the callback belongs to the
        // owner's.
        switch (WaitWritable(socket_, deadline, nullptr)) {
            case Waited::Ready:
                continue;
            case Waited::TimedOut:
            case Waited::Abandoned:
                // A Telnet sequence cut in two cannot be put right: end the connection.
                if (sent > 0 && protocol_ == NetworkProtocol::Rfc2217) shutdown(socket_, SD_BOTH);
                // A select that times out leaves no error code. It is set last, after shutdown,
                // because callers build their message from WSAGetLastError.
                WSASetLastError(WSAETIMEDOUT);
                return false;
            case Waited::Failed:
                return false;
        }
    }
    return true;
}

}  // namespace

// Looks the host up, tries its addresses in turn, then hands the connected socket to a TcpDevice
// and sends the greeting. Returns null with error filled in on failure. Line settings are not
// applied here; that is left to Configure.
std::unique_ptr<SerialDevice> OpenNetworkDevice(const NetworkAddress& address,
                                                const NetworkOpenOptions& options,
                                                PortOpenError& error) {
    const auto fail = [&error](PortOpenErrorKind kind, std::string reason) {
        error = {kind, std::move(reason), {}};
        return nullptr;
    };
    int startError = 0;
    if (!WinsockStarted(startError)) return fail(PortOpenErrorKind::Other, Reason(startError));
    // Shared by the lookup and all connection attempts: with a limit of 5 s, a lookup of 2 s
    // leaves 3 s for all addresses together.
    const auto deadline = Clock::now() + options.ConnectLimit;
    const std::string abandoned = "stopped while connecting";

    // Tried as a plain address first, which needs no name service and no extra thread.
    Lookup lookup = LookUp(address.Host, address.Port, true);
    const bool numeric = lookup.Status == 0;
    if (!numeric) {
        try {
            // The lambda holds copies of host and port, so a lookup that is given up does not
            // depend on address staying alive.
            auto found = CallWithin<Lookup>(
                [host = address.Host, port = address.Port] { return LookUp(host, port, false); },
                deadline, options.KeepWaiting);
            if (!found) {
                // An empty result has two causes, and the clock tells them apart: the deadline has
                // passed, or KeepWaiting gave up.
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
        // An unknown name counts as a missing device; other lookup failures say nothing about
        // whether the device exists.
        return fail(lookup.Status == WSAHOST_NOT_FOUND ? PortOpenErrorKind::NoDevice
                                                       : PortOpenErrorKind::Other,
                    Reason(lookup.Status));
    }
    if (lookup.Endpoints.empty())
        return fail(PortOpenErrorKind::NoDevice, "the name has no address");

    SOCKET s = INVALID_SOCKET;
    int lastError = 0;
    std::string lastFailure;
    for (const Endpoint& endpoint : lookup.Endpoints) {
        const Attempt attempt = ConnectTo(endpoint, deadline, options.KeepWaiting, s, lastError);
        if (attempt == Attempt::Connected) break;
        // The deadline is common to all addresses, so there is no time left for the next one.
        if (attempt == Attempt::TimedOut) {
            return fail(PortOpenErrorKind::Other, "Connection timed out: no connection within " +
                                                      SecondsText(options.ConnectLimit));
        }
        if (attempt == Attempt::Abandoned) return fail(PortOpenErrorKind::Other, abandoned);
        lastFailure = Reason(lastError);
        // A name may stand for several addresses, so the text says which one failed. For a typed
        // address that would only repeat the input.
        if (!numeric) lastFailure += " (" + NumericHost(endpoint) + ")";
    }
    // Reached only when each attempt failed; the reason given is that of the last address tried.
    if (s == INVALID_SOCKET) {
        return fail(
            lastError == WSAECONNREFUSED ? PortOpenErrorKind::NoDevice : PortOpenErrorKind::Other,
            lastFailure);
    }

    const BOOL one = TRUE;
    // The result is not checked: without the option requests may leave later, but the connection
    // still works.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);

    // These events are manual-reset and start unset. So a cancel stays set for good, while the
    // socket's event is reset in WaitEvent.
    WSAEVENT socketEvent = WSACreateEvent();
    WSAEVENT cancelEvent = WSACreateEvent();
    // Selecting events also reports what is already there, so bytes that arrived since the connect
    // are not missed.
    if (socketEvent == WSA_INVALID_EVENT || cancelEvent == WSA_INVALID_EVENT ||
        WSAEventSelect(s, socketEvent, FD_READ | FD_CLOSE) != 0) {
        // Saved before the cleanup calls, which may overwrite it.
        const int err = WSAGetLastError();
        if (socketEvent != WSA_INVALID_EVENT) WSACloseEvent(socketEvent);
        if (cancelEvent != WSA_INVALID_EVENT) WSACloseEvent(cancelEvent);
        closesocket(s);
        return fail(PortOpenErrorKind::Other, Reason(err));
    }
    // From here on the device owns all three handles; if the greeting fails, its destructor closes
    // them.
    auto device =
        std::make_unique<TcpDevice>(s, socketEvent, cancelEvent, address.Protocol, options);
    std::string reason;
    if (!device->Greet(reason)) return fail(PortOpenErrorKind::Other, reason);
    return device;
}

}  // namespace trv4
