// The console's streams on POSIX: isatty and the terminal's window size.

#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/ConsoleStreams.h"

namespace trv4 {
namespace {

int FdOf(StandardStream stream) {
    switch (stream) {
        case StandardStream::Input:
            return STDIN_FILENO;
        case StandardStream::Output:
            return STDOUT_FILENO;
        case StandardStream::Error:
            return STDERR_FILENO;
    }
    return -1;
}

}  // namespace

bool IsTerminal(StandardStream stream) {
    return ::isatty(FdOf(stream)) == 1;
}

int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace trv4
