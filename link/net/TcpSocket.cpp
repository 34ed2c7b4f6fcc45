// Name lookup for the network port, the same on every platform's sockets.

#include "link/net/TcpSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "link/net/SocketSystem.h"

namespace trv4::socket_layer {

EndpointLookup LookUp(const std::string& host, std::uint16_t port, bool numericOnly) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The port is always passed as digits, so no service name needs looking up. With
    // AI_NUMERICHOST a host name fails at once instead of going to the name service.
    hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
    addrinfo* list = nullptr;
    EndpointLookup lookup;
    const int status = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    // Saved at once, because later calls may overwrite errno before the text is made.
    const int systemError = errno;
    if (status != 0) {
        // Winsock's own code for an unknown name is its EAI_NONAME.
        lookup.NoSuchName = status == EAI_NONAME;
        lookup.Reason = LookupFailureText(status, systemError);
        return lookup;
    }
    lookup.Found = true;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        // Keeps out what CopyAddress would have to cut short.
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(a->ai_addr);
        lookup.Endpoints.push_back(
            {std::vector<std::uint8_t>(bytes, bytes + a->ai_addrlen), a->ai_family});
    }
    // The endpoints hold their own copies of the bytes, so the list can go.
    freeaddrinfo(list);
    return lookup;
}

// Bytes of address past the returned length are left as they were; the callers zero the storage
// first.
std::size_t CopyAddress(const SocketEndpoint& endpoint, sockaddr_storage& address) {
    const std::size_t length = std::min(endpoint.Address.size(), sizeof address);
    std::memcpy(&address, endpoint.Address.data(), length);
    return length;
}

// NI_NUMERICHOST formats the address without a reverse lookup, so no name service is asked. An
// empty endpoint has length 0, which getnameinfo rejects, giving "?".
std::string NumericHost(const SocketEndpoint& endpoint) {
    sockaddr_storage address{};
    const auto length = CopyAddress(endpoint, address);
    char text[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(length),
                    text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) {
        return "?";
    }
    return text;
}

}  // namespace trv4::socket_layer
