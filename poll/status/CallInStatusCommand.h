#pragma once

#include "poll/command/PollCommandLine.h"

namespace trv4::poll {

// trv4-poll status: what the call-in services wrote to the store. With a list: the list's
// service and each of its meters with a call_in_id; with --store: every service in the store.
// Returns the exit status: 0 when every service shown is running, 1 when one is stopped, gone
// or has never written, 2 for a bad list, 4 when the store cannot be opened.
int ShowCallInStatus(const PollOptions& options);

}  // namespace trv4::poll
