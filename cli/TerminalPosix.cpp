// Console lines on POSIX: termios without ECHO, reads a stop signal interrupts.

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/Terminal.h"

namespace trv4::cli {
namespace {

// One line from standard input, byte by byte so nothing after it is taken from the stream.
// A stop signal interrupts the read (the handler is installed without SA_RESTART).
std::optional<std::string> ReadLineFromInput(std::size_t maxLength) {
    // Input that never ends its line is given up after this much, rather than read for ever.
    const std::size_t giveUpAfter = maxLength * 16;
    std::string line;
    std::size_t taken = 0;  // bytes of the line read, its end included
    while (taken <= giveUpAfter) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) {
            if (StopSignalled()) return std::nullopt;
            continue;
        }
        if (n <= 0) break;  // end of input, or a read error: no more line
        ++taken;
        if (c == '\n') break;
        if (line.size() < maxLength) line += c;
    }
    if (taken == 0) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

std::optional<std::string> ReadHiddenLine(const std::string& prompt) {
    // Echo goes off before the prompt shows, so nothing typed after the prompt is seen.
    termios saved{};
    const bool canHide = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (canHide) {
        termios hidden = saved;
        hidden.c_lflag &= static_cast<tcflag_t>(~ECHO);
        hidden.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    }
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    std::optional<std::string> line = ReadLineFromInput(256);
    if (canHide) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        // ECHONL showed the line end of a typed line; an interrupted one needs its own.
        if (!line) std::fputc('\n', stderr);
    }
    return line;
}

std::optional<std::string> ReadInputLine(std::size_t maxLength) {
    return ReadLineFromInput(maxLength);
}

}  // namespace trv4::cli
