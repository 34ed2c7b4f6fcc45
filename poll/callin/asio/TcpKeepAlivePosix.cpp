#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "poll/callin/asio/TcpKeepAlive.h"

namespace trv4::poll {

void KeepConnectionAlive(std::uintptr_t handle) {
    const int fd = static_cast<int>(handle);
    const int on = 1, idleS = 60, intervalS = 20, probes = 3;
    // Each is a refinement: a system without one keeps its own timing.
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleS, sizeof idleS);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalS, sizeof intervalS);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

}  // namespace trv4::poll
