#include <winsock2.h>
// After winsock2.h, which it builds on.
#include <mstcpip.h>

#include "poll/callin/asio/TcpKeepAlive.h"

namespace trv4::poll {

void KeepConnectionAlive(std::uintptr_t handle) {
    tcp_keepalive settings{};
    settings.onoff = 1;
    settings.keepalivetime = 60'000;
    settings.keepaliveinterval = 20'000;
    DWORD returned = 0;
    // A refinement: a socket that refuses it keeps the system's timing.
    WSAIoctl(static_cast<SOCKET>(handle), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr,
             0, &returned, nullptr, nullptr);
}

}  // namespace trv4::poll
