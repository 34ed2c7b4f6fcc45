#pragma once

// What a program without a window asks of its console: which standard streams are terminals,
// and how wide the terminal is. Each platform supplies these in a backend file.

namespace trv4 {

enum class StandardStream { Input, Output, Error };

bool IsTerminal(StandardStream stream);

// Width of the terminal on standard error in columns; 80 when it cannot be found out.
int TerminalColumns();

}  // namespace trv4
