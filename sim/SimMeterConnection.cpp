#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "sim/CallInDial.h"
#include "sim/SimMeterImpl.h"

namespace trv4::sim {

namespace {

[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) ThrowErrno("fcntl");
}

}  // namespace

void SimMeter::Impl::CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void SimMeter::Impl::Open() {
    if (CallsIn()) {
        path = "call-in to " + config.callInTarget + " as " + config.callInId;
    } else if (Networked()) {
        Listen();
    } else {
        OpenPty();
    }

    int fds[2];
    if (::pipe(fds) != 0) ThrowErrno("pipe");
    wakeRead = fds[0];
    wakeWrite = fds[1];
    for (int fd : fds) {
        SetNonBlocking(fd);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

void SimMeter::Impl::OpenPty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) ThrowErrno("posix_openpt");
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) ThrowErrno("grantpt/unlockpt");
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0) ThrowErrno("ptsname_r");
    path = name;
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) ThrowErrno("open pty slave");
    // Raw line: no echo, no CR/LF translation, control bytes such as ETX pass as data.
    termios tio{};
    if (::tcgetattr(slave, &tio) != 0) ThrowErrno("tcgetattr");
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B19200);
    ::cfsetospeed(&tio, B19200);
    if (::tcsetattr(slave, TCSANOW, &tio) != 0) ThrowErrno("tcsetattr");
    SetNonBlocking(master);
}

// Loopback only: the meter is never reachable from another machine.
void SimMeter::Impl::Listen() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) ThrowErrno("socket");
    ::fcntl(listener, F_SETFD, FD_CLOEXEC);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(config.tcpPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ThrowErrno("bind");
    if (::listen(listener, 4) != 0) ThrowErrno("listen");
    socklen_t length = sizeof address;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ThrowErrno("getsockname");
    SetNonBlocking(listener);
    path = std::string(config.transport == Transport::Rfc2217 ? "rfc2217" : "tcp") +
           "://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

void SimMeter::Impl::Accept() {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;  // the client gave up meanwhile
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    SetNonBlocking(fd);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    master = fd;
    ++connections;
    telnetServer = Rfc2217Server();
}

// A modem calls until the server takes the call, then says who it is.
void SimMeter::Impl::Dial(SteadyClock::time_point now) {
    std::string ignored;
    const int fd =
        DialCallIn(config.callInTarget, config.callInSource, config.callInTls.get(), ignored);
    if (fd < 0) {
        nextDial = now + config.redialAfter;
        return;
    }
    master = fd;
    ++connections;
    controlOut = config.callInId + "\r\n";
    lastTraffic = now;
}

void SimMeter::Impl::KeepAlive(SteadyClock::time_point now) {
    if (master < 0 || config.keepAliveEvery.count() <= 0 || !line.Empty() || !controlOut.empty())
        return;
    if (now - lastTraffic < config.keepAliveEvery) return;
    controlOut = std::string(kCallInKeepAlive);
    lastTraffic = now;
}

// The client went away: whatever the meter was still saying is lost with the connection; the
// meter itself goes on, and the next client is taken (a modem calls again after a while).
void SimMeter::Impl::EndConnection() {
    if (master >= 0) ++connectionsEnded;
    EndBurst();
    if (CallsIn()) nextDial = SteadyClock::now() + config.redialAfter;
    CloseFd(master);
    line.Clear();
    controlOut.clear();
    writeBlocked = false;
    frontPartial = false;
}

}  // namespace trv4::sim
