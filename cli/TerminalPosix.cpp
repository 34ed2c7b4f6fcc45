// The console on POSIX: isatty, termios without ECHO, sigaction.

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/Terminal.h"

namespace trv4::cli {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch this");

std::atomic<bool>* g_stop = nullptr;
std::atomic<bool> g_signalled{false};

extern "C" void OnStopSignal(int) {
    g_signalled.store(true);
    if (g_stop != nullptr) g_stop->store(true);
}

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

bool IsTerminal(StandardStream stream) {
    return ::isatty(FdOf(stream)) == 1;
}

int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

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

void InstallStopSignals(std::atomic<bool>& stop) {
    g_stop = &stop;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read of the access code ends at once
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A reader of our output that went away (| head) must not end a reading midway.
    ::signal(SIGPIPE, SIG_IGN);
}

bool StopSignalled() {
    return g_signalled.load();
}

}  // namespace trv4::cli
