// systemd's socket activation by hand: the protocol is two variables and descriptors from 3,
// which is all the service needs of libsystemd (it is started as Type=simple; see
// packaging/systemd/trv4-poll-listen.service).

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "poll/callin/asio/PassedSockets.h"

namespace trv4::poll {
namespace {

constexpr int kFirstPassed = 3;  // SD_LISTEN_FDS_START

// A decimal number, the whole text; nothing for anything else.
bool WholeNumber(const char* text, long& number) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    number = std::strtol(text, &end, 10);
    return *end == '\0' && number >= 0;
}

int SocketOption(int fd, int option) {
    int value = -1;
    socklen_t size = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, option, &value, &size) != 0) return -1;
    return value;
}

}  // namespace

std::vector<PassedSocket> TakePassedSockets() {
    long pid = 0, count = 0;
    const bool forUs = WholeNumber(std::getenv("LISTEN_PID"), pid) &&
                       pid == static_cast<long>(getpid()) &&
                       WholeNumber(std::getenv("LISTEN_FDS"), count);
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    std::vector<PassedSocket> sockets;
    if (!forUs) return sockets;
    for (int fd = kFirstPassed; fd < kFirstPassed + count; ++fd) {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        const bool listening = SocketOption(fd, SO_TYPE) == SOCK_STREAM &&
                               SocketOption(fd, SO_ACCEPTCONN) == 1 &&
                               getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
                               (address.ss_family == AF_INET || address.ss_family == AF_INET6);
        if (!listening)
            throw std::runtime_error("descriptor " + std::to_string(fd) +
                                     " passed by the service manager is not a listening TCP "
                                     "socket (ListenStream= in the socket unit)");
        fcntl(fd, F_SETFD, FD_CLOEXEC);  // readings open no programs, but nothing inherits it
        sockets.push_back({static_cast<std::uintptr_t>(fd), address.ss_family == AF_INET6});
    }
    return sockets;
}

}  // namespace trv4::poll
