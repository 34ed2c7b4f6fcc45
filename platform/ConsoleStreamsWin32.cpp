// The console's streams on Windows: console modes and the screen buffer's window.

#include <windows.h>

#include "platform/ConsoleStreams.h"

namespace trv4 {
namespace {

HANDLE HandleOf(StandardStream stream) {
    switch (stream) {
        case StandardStream::Input:
            return GetStdHandle(STD_INPUT_HANDLE);
        case StandardStream::Output:
            return GetStdHandle(STD_OUTPUT_HANDLE);
        case StandardStream::Error:
            return GetStdHandle(STD_ERROR_HANDLE);
    }
    // Reached only by a value outside the enumerators; IsTerminal then answers false.
    return INVALID_HANDLE_VALUE;
}

}  // namespace

bool IsTerminal(StandardStream stream) {
    const HANDLE handle = HandleOf(stream);
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, so a stream redirected to a file or pipe
    // is no terminal; the mode itself is not used. GetStdHandle gives null when the process has no
    // such stream.
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        // Both edges are inclusive, hence the + 1: Left 0 and Right 119 make 120 columns.
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) return columns;
    }
    return 80;
}

}  // namespace trv4
