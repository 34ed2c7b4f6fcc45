#pragma once

// The socket layer under the network port: one non-blocking TCP socket and the few system calls
// the port's logic (link/net/NetworkDevice.cpp) needs. Private to link/; each platform supplies the
// socket in a backend file of its own (TcpSocketPosix.cpp, TcpSocketWin32.cpp), while the name
// lookup, the same API on both, is shared (TcpLookup.cpp). Error codes are the system's own
// (errno or a Winsock code); ErrorText turns them into the system's text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trv4 {

// How a wait on the socket ended.
enum class SocketWait {
    Ready,        // the socket can be read (or written); it may also have ended or failed
    TimedOut,     // the time ran out first
    Cancelled,    // Cancel was called (only where the wait watches for it)
    Interrupted,  // a signal cut the wait short: wait again, on a time computed anew
    Failed,       // the wait itself failed; the error says why
};

// One address of a looked-up name, in the system's own form.
struct SocketEndpoint {
    std::vector<std::uint8_t> Address;
    int Family = 0;
};

struct EndpointLookup {
    bool Found = false;
    bool NoSuchName = false;  // the name service knows no such name
    std::string Reason;       // the system's text when not found
    std::vector<SocketEndpoint> Endpoints;
};

// Thread-safety: Receive and the waits run on one thread at a time (the caller serialises
// them), Send on one thread at a time, Cancel from any thread.
class TcpSocket {
public:
    struct Received {
        enum class Kind { Data, NothingYet, Ended };
        Kind Status = Kind::NothingYet;
        std::size_t Count = 0;  // Data: bytes taken, at least one
        int Error = 0;          // Ended: the code of a connection that broke; 0 when closed
    };

    virtual ~TcpSocket() = default;

    // After StartConnect: the outcome of the connection, 0 when it is made.
    virtual int ConnectResult() = 0;
    // Once connected: small writes go out at once instead of waiting to be merged.
    virtual void SendAtOnce() = 0;
    // Once connected: makes what Cancel needs; false with the code when it cannot.
    virtual bool PrepareCancel(int& error) = 0;

    // Takes up to room bytes without waiting.
    virtual Received Receive(std::uint8_t* into, std::size_t room) = 0;
    // Sends what the socket takes now: the count sent, 0 when it takes nothing yet, -1 with
    // the code when the connection failed.
    virtual long Send(const char* data, std::size_t count, int& error) = 0;
    // Waits up to waitMs (-1: without limit) until there is something to receive, and with
    // orCancel also for Cancel.
    virtual SocketWait WaitReadable(int waitMs, bool orCancel, int& error) = 0;
    // Waits up to waitMs until more can be sent, or a connection under way is made or fails;
    // on TimedOut, error holds the system's code for a time-out.
    virtual SocketWait WaitWritable(int waitMs, int& error) = 0;
    // Bytes received and not yet taken; 0 when the system cannot tell.
    virtual std::size_t Pending() = 0;
    // Ends a waiting WaitReadable(..., true) at once, and every one after it.
    virtual void Cancel() = 0;
    // Ends the connection both ways; the peer and the receive side see it go.
    virtual void Shutdown() = 0;
};

namespace socket_layer {

// Makes the system's sockets usable (once per program); false with the code when it cannot.
bool Start(int& error);
// The addresses of host:port for TCP, in the order the resolver gives them; with numericOnly,
// only an address written out is taken (no name service is asked). Blocks while the name
// service answers.
EndpointLookup LookUp(const std::string& host, std::uint16_t port, bool numericOnly);
// The endpoint's address as text, "?" when it has none.
std::string NumericHost(const SocketEndpoint& endpoint);
// A socket of its own on the connection that the system's socket handle is connected over
// (accepted by a server elsewhere in the program): a duplicate, so that the handle's owner
// keeps the connection when this socket is closed. Null with the code when it cannot be made.
std::unique_ptr<TcpSocket> DuplicateConnected(std::uintptr_t handle, int& error);
// A non-blocking socket whose connection to endpoint is under way (WaitWritable, then
// ConnectResult); null with the code when it cannot be started.
std::unique_ptr<TcpSocket> StartConnect(const SocketEndpoint& endpoint, int& error);
// The system's text for a code.
std::string ErrorText(int code);
// The code says that nothing listens at the address.
bool IsConnectionRefused(int code);

}  // namespace socket_layer

}  // namespace trv4
