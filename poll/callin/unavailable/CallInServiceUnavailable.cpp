// A build without the event library: trv4-poll listen says so.

#include <iostream>

#include "poll/callin/CallInService.h"
#include "poll/command/PollExitStatus.h"

namespace trv4::poll {

int ListenForCalls(const PollOptions& /*options*/) {
    std::cerr << "trv4-poll: listen is not part of this build\n";
    return kExitBadList;
}

}  // namespace trv4::poll
