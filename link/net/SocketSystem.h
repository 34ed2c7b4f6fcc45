#pragma once

// The system's socket headers for the socket layer's files, and what they share: getaddrinfo,
// getnameinfo and sockaddr_storage are the same on POSIX and Winsock; only their headers differ.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <string>

#include "link/net/TcpSocket.h"

namespace trv4::socket_layer {

// The endpoint in the system's own storage (aligned as the system wants it); its length.
std::size_t CopyAddress(const SocketEndpoint& endpoint, sockaddr_storage& address);

// The system's text for a getaddrinfo that failed with status; systemError is errno as it was
// right after the call. Each platform supplies it.
std::string LookupFailureText(int status, int systemError);

}  // namespace trv4::socket_layer
