#pragma once

namespace trv4::cli {

// Exit statuses of trv4-read.
constexpr int kExitCompleted = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadArguments = 2;
constexpr int kExitStopped = 3;
constexpr int kExitPortNotOpened = 4;

// The whole program: parses the arguments, runs one reading (or lists ports, or finds
// meters) and returns the exit status.
int Trv4ReadMain(int argc, const char* const* argv);

}  // namespace trv4::cli
