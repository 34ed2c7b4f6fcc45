#include "link/net/WatchedSocket.h"

namespace trv4 {

SocketWait WatchedSocket::WaitReadable(int waitMs, bool orCancel, int& error) {
    if (orCancel && cancelled_.IsSet()) return SocketWait::Cancelled;
    // What came while nobody watched may have been told already (a loop's edge): the socket
    // itself is asked first, without waiting.
    const SocketWait now = socket_->WaitReadable(0, false, error);
    if (now != SocketWait::TimedOut || waitMs == 0) return now;
    switch (watch_.WaitReadable(waitMs, orCancel ? cancelled_ : never_)) {
        case ConnectionWait::Ready:
            return SocketWait::Ready;
        case ConnectionWait::Cancelled:
            return SocketWait::Cancelled;
        case ConnectionWait::TimedOut:
            break;
    }
    return SocketWait::TimedOut;
}

}  // namespace trv4
