#pragma once

// The network side of the link: a serial device server reached over TCP, behind the same
// interface as a local serial device. Private to link/; the logic is one for every platform
// (TcpDevice.cpp), over a socket layer that each platform supplies (TcpSocket.h).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/PortOpenError.h"
#include "link/SerialDevice.h"
#include "link/Waiter.h"
#include "link/net/PortAddress.h"

namespace trv4 {

struct NetworkOpenOptions {
    // Name resolution and connection together, over all the addresses the name has.
    std::chrono::milliseconds ConnectLimit{5000};
    // RFC 2217: the server's agreement to the COM port option and its answers to the line
    // settings, in Configure.
    std::chrono::milliseconds NegotiationLimit{5000};
    // Asked every few ms while opening or Configure waits for the server; false gives up.
    std::function<bool()> KeepWaiting;
    // An adopted connection: waits for it go through the watch instead of the system's calls.
    ConnectionWatch* Watch = nullptr;
};

// Connects to the server at address. Null, with the system's reason in error, when the name
// cannot be resolved, no address accepts the connection in time, or KeepWaiting gave up; the
// kind is NoDevice where the name or the port is wrong (no such name, connection refused). The
// device's Configure sets the line through RFC 2217 (a raw tcp:// port leaves it to the server),
// Purge discards what has been received and not yet read (and asks an RFC 2217 server to purge its
// buffers), and a closed connection reads as Gone.
std::unique_ptr<SerialDevice> OpenNetworkDevice(const NetworkAddress& address,
                                                const NetworkOpenOptions& options,
                                                PortOpenError& error);

// A raw TCP device over a connection accepted elsewhere (handle is the system's socket handle),
// for a meter's modem that called in: the device works on a duplicate, so the handle stays its
// owner's. Null, with the system's reason in error, when the duplicate cannot be made.
std::unique_ptr<SerialDevice> AdoptNetworkConnection(std::uintptr_t handle,
                                                     const NetworkOpenOptions& options,
                                                     PortOpenError& error);

}  // namespace trv4
