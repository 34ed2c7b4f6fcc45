#pragma once

// The console as trv4-read needs it: which streams are terminals, reading a line (hidden when
// typed at a terminal), and Ctrl+C/SIGTERM turned into a stop request. Each platform supplies
// the line reading in a backend file of its own; the streams and the stop signals are the
// platform layer's. Main thread only, except where said.

#include <atomic>
#include <optional>
#include <string>

#include "platform/ConsoleStreams.h"
#include "platform/StopSignals.h"

namespace trv4::cli {

using trv4::InstallStopSignals;
using trv4::IsTerminal;
using trv4::StandardStream;
using trv4::StopSignalled;
using trv4::TerminalColumns;

// Writes prompt to standard error and reads one line typed at the terminal on standard input
// without showing it. Nothing when the input ends or a stop signal arrives meanwhile.
std::optional<std::string> ReadHiddenLine(const std::string& prompt);

// The next line of standard input without its line end (LF or CR LF), at most maxLength
// characters of it (a line that has not ended after 16 times as many is taken as it is).
// Nothing when the input ends before a line begins or a stop signal arrives meanwhile.
std::optional<std::string> ReadInputLine(std::size_t maxLength = 256);

}  // namespace trv4::cli
