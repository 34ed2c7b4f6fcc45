#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/CallInDial.h"
#include "sim/CallInTls.h"

namespace trv4::sim {
namespace {

// The host of "HOST:PORT" or "[V6]:PORT", without the brackets.
std::string TargetHost(const std::string& target) {
    const std::size_t colon = target.rfind(':');
    std::string host = colon == std::string::npos ? "" : target.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return host;
}

// The address of "HOST:PORT" or "[V6]:PORT", or length 0.
socklen_t TargetAddress(const std::string& target, sockaddr_storage& address) {
    const std::size_t colon = target.rfind(':');
    const std::string host = TargetHost(target);
    const std::string port = colon == std::string::npos ? "" : target.substr(colon + 1);
    const long number =
        port.empty() || port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5
            ? 0
            : std::stol(port);
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (number > 0 && number <= 65535 && ::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(number));
        length = sizeof *v4;
    } else if (number > 0 && number <= 65535 &&
               ::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(number));
        length = sizeof *v6;
    }
    return length;
}

// The source address, of the target's family, with any port; length 0 when it is none.
socklen_t SourceAddress(const std::string& source, int family, sockaddr_storage& address) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (family == AF_INET && ::inet_pton(AF_INET, source.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        return sizeof *v4;
    }
    if (family == AF_INET6 && ::inet_pton(AF_INET6, source.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        return sizeof *v6;
    }
    return 0;
}

}  // namespace

std::string CallInSourceProblem(const std::string& target, const std::string& source) {
    sockaddr_storage address{};
    if (TargetAddress(target, address) == 0)
        return "expected HOST:PORT with a numeric address, not \"" + target + "\"";
    sockaddr_storage from{};
    if (SourceAddress(source, address.ss_family, from) == 0)
        return "expected a numeric address of the family of " + target + ", not \"" + source + "\"";
    return "";
}

int DialCallIn(const std::string& target, const std::string& source, const CallInTls* tls,
               std::string& error) {
    sockaddr_storage address{};
    const socklen_t length = TargetAddress(target, address);
    if (length == 0) {
        error = "expected HOST:PORT with a numeric address, not \"" + target + "\"";
        return -1;
    }
    sockaddr_storage from{};
    const socklen_t fromLength =
        source.empty() ? 0 : SourceAddress(source, address.ss_family, from);
    if (!source.empty() && fromLength == 0) {
        error = CallInSourceProblem(target, source);
        return -1;
    }
    int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    if (fromLength != 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&from), fromLength) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // A blocking connect: the server is a loopback or LAN address, answered at once.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (tls != nullptr) {
        fd = tls->Secure(fd, TargetHost(target), error);
        if (fd < 0) return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace trv4::sim
