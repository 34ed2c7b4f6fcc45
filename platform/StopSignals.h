#pragma once

// Ctrl+C and SIGTERM (or the platform's equivalents) turned into a stop request, for the
// programs that read without a window. Each platform supplies these in a backend file.

#include <atomic>

namespace trv4 {

// From now on Ctrl+C (and SIGTERM, or the platform's equivalents) does nothing but store true
// into stop, as often as it comes, and a closed standard output no longer ends the program.
// The flag must be lock-free and outlive the program's run. Main thread.
void InstallStopSignals(std::atomic<bool>& stop);

// Whether a stop signal has arrived since InstallStopSignals. Any thread.
bool StopSignalled();

}  // namespace trv4
