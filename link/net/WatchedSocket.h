#pragma once

// A socket whose waits for input go through a waiter's watch of its connection (an event loop),
// instead of the system's poll on a thread that blocks. The watch receives as it waits: what it
// brought is kept here and handed out before anything the socket holds. Private to link/.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "link/ManualResetEvent.h"
#include "link/Waiter.h"
#include "link/net/TcpSocket.h"

namespace trv4 {

class WatchedSocket final : public TcpSocket {
public:
    WatchedSocket(std::unique_ptr<TcpSocket> socket, ConnectionWatch& watch)
        : socket_(std::move(socket)), watch_(watch) {}

    int ConnectResult() override { return socket_->ConnectResult(); }
    void SendAtOnce() override { socket_->SendAtOnce(); }
    // The cancel itself is an event the watch sees; the socket's own waits need what it makes.
    bool PrepareCancel(int& error) override { return socket_->PrepareCancel(error); }
    Received Receive(std::uint8_t* into, std::size_t room) override;
    long Send(const char* data, std::size_t count, int& error) override {
        return socket_->Send(data, count, error);
    }
    SocketWait WaitReadable(int waitMs, bool orCancel, int& error) override;
    // The system's own wait: a request is a few bytes into a send buffer its reply has emptied,
    // so it returns at once, and a write never steps aside while the port holds its lock.
    SocketWait WaitWritable(int waitMs, int& error) override {
        return socket_->WaitWritable(waitMs, error);
    }
    std::size_t Pending() override { return (kept_ - handedOut_) + socket_->Pending(); }
    void Cancel() override { cancelled_.Set(); }
    void Shutdown() override { socket_->Shutdown(); }

private:
    const std::unique_ptr<TcpSocket> socket_;
    ConnectionWatch& watch_;
    ManualResetEvent cancelled_;
    ManualResetEvent never_;
    // What the watch received and Receive has not handed out yet: [handedOut_, kept_).
    std::array<std::uint8_t, 1024> received_{};
    std::size_t kept_ = 0;
    std::size_t handedOut_ = 0;
    bool ended_ = false;  // the watch saw the connection end
    int endError_ = 0;
};

}  // namespace trv4
