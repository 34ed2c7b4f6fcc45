#pragma once

#include <functional>

#include "poll/PollCommandLine.h"

namespace trv4::poll {

constexpr int kExitAllCompleted = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitBadList = 2;
constexpr int kExitStopped = 3;
constexpr int kExitStoreUnavailable = 4;

// trv4-poll web, which lives in a layer of its own above this one: its exit status.
using WebCommand = std::function<int(const PollOptions&)>;

// The whole program: parses the arguments, polls the list (or exports from the store, or hands
// the console to web) and returns the exit status.
int Trv4PollMain(int argc, const char* const* argv, const WebCommand& web = {});

}  // namespace trv4::poll
