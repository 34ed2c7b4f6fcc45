#pragma once

#include "poll/command/PollCommandLine.h"

namespace trv4::poll {

// trv4-poll listen: waits for the list's meters to call in over their modems and reads each
// connection, as trv4-poll reads a port, whenever its meter is due; runs until SIGTERM or
// Ctrl+C and returns the exit status (0 after such a stop).
int ListenForCalls(const PollOptions& options);

}  // namespace trv4::poll
