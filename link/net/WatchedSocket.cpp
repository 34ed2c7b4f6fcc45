#include "link/net/WatchedSocket.h"

#include <algorithm>

namespace trv4 {

SocketWait WatchedSocket::WaitReadable(int waitMs, bool orCancel, int& error) {
    if (orCancel && cancelled_.IsSet()) return SocketWait::Cancelled;
    if (handedOut_ < kept_ || ended_) return SocketWait::Ready;
    if (waitMs == 0) return socket_->WaitReadable(0, false, error);
    const WatchedReceipt receipt = watch_.ReceiveWithin(received_.data(), received_.size(), waitMs,
                                                        orCancel ? cancelled_ : never_);
    switch (receipt.Wait) {
        case ConnectionWait::Ready:
            handedOut_ = 0;
            kept_ = receipt.Count;
            if (receipt.Ended) {
                ended_ = true;
                endError_ = receipt.Error;
            }
            return SocketWait::Ready;
        case ConnectionWait::Cancelled:
            return SocketWait::Cancelled;
        case ConnectionWait::TimedOut:
            break;
    }
    return SocketWait::TimedOut;
}

TcpSocket::Received WatchedSocket::Receive(std::uint8_t* into, std::size_t room) {
    if (handedOut_ < kept_) {
        const std::size_t count = std::min(room, kept_ - handedOut_);
        std::copy_n(received_.begin() + static_cast<std::ptrdiff_t>(handedOut_), count, into);
        handedOut_ += count;
        return {Received::Kind::Data, count, 0};
    }
    if (ended_) return {Received::Kind::Ended, 0, endError_};
    return socket_->Receive(into, room);
}

}  // namespace trv4
