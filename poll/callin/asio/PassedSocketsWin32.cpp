#include "poll/callin/asio/PassedSockets.h"

namespace trv4::poll {

// Windows has no socket activation: the service listens on the list's addresses.
std::vector<PassedSocket> TakePassedSockets() {
    return {};
}

}  // namespace trv4::poll
