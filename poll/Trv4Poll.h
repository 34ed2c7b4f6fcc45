#pragma once

#include "poll/command/PollExitStatus.h"

namespace trv4::poll {

// The whole program: parses the arguments, polls the list (or exports from the store) and
// returns the exit status.
int Trv4PollMain(int argc, const char* const* argv);

}  // namespace trv4::poll
