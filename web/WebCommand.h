#pragma once

#include "poll/PollCommandLine.h"

namespace trv4::web {

// trv4-poll web LIST: serves the console until SIGTERM or Ctrl+C, or with --add-user adds a
// user to the list's users file. The exit status.
int RunWebCommand(const poll::PollOptions& options);

}  // namespace trv4::web
