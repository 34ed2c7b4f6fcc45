#pragma once

// The console as trv4-read needs it: which streams are terminals, reading a line (hidden when
// typed at a terminal), and Ctrl+C/SIGTERM turned into a stop request. Each platform supplies
// these in a backend file of its own. Main thread only, except where said.

#include <atomic>
#include <optional>
#include <string>

namespace trv4::cli {

enum class StandardStream { Input, Output, Error };

bool IsTerminal(StandardStream stream);

// Width of the terminal on standard error in columns; 80 when it cannot be found out.
int TerminalColumns();

// Writes prompt to standard error and reads one line typed at the terminal on standard input
// without showing it. Nothing when the input ends or a stop signal arrives meanwhile.
std::optional<std::string> ReadHiddenLine(const std::string& prompt);

// The next line of standard input without its line end (LF or CR LF), at most maxLength
// characters of it (a line that has not ended after 16 times as many is taken as it is).
// Nothing when the input ends before a line begins or a stop signal arrives meanwhile.
std::optional<std::string> ReadInputLine(std::size_t maxLength = 256);

// From now on Ctrl+C (and SIGTERM, or the platform's equivalents) does nothing but store true
// into stop, as often as it comes, and a closed standard output no longer ends the program.
// The flag must be lock-free and outlive the program's run.
void InstallStopSignals(std::atomic<bool>& stop);

// Whether a stop signal has arrived since InstallStopSignals. Any thread.
bool StopSignalled();

}  // namespace trv4::cli
