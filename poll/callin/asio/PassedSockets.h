#pragma once

#include <cstdint>
#include <vector>

namespace trv4::poll {

// A listening TCP socket the service was started with.
struct PassedSocket {
    std::uintptr_t handle = 0;  // the system's socket handle
    bool ipv6 = false;
};

// The listening sockets a service manager passed (systemd's socket activation: LISTEN_PID and
// LISTEN_FDS, descriptors from 3, as sd_listen_fds(3) says), taken once: the variables are
// removed, so no child sees them. None when none were passed for this process, and always none
// on Windows. Throws std::runtime_error when a passed descriptor is not a listening TCP socket
// (a unit with ListenDatagram=, say).
std::vector<PassedSocket> TakePassedSockets();

}  // namespace trv4::poll
