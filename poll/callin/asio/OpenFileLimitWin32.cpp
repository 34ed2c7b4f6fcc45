#include "poll/callin/asio/OpenFileLimit.h"

namespace trv4::poll {

// Sockets on Windows are handles, bound by memory only.
long RaiseOpenFileLimit() {
    return 0;
}

}  // namespace trv4::poll
