#pragma once

namespace trv4::poll {

constexpr int kExitAllCompleted = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitBadList = 2;
constexpr int kExitStopped = 3;
constexpr int kExitStoreUnavailable = 4;

// The whole program: parses the arguments, polls the list (or exports from the store) and
// returns the exit status.
int Trv4PollMain(int argc, const char* const* argv);

}  // namespace trv4::poll
