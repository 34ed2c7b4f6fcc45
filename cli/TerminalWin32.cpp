// Console lines on Windows: console modes, ReadConsoleW without echo.

#include <windows.h>

#include <cstdio>

#include "cli/Terminal.h"
#include "platform/WindowsText.h"

namespace trv4::cli {
namespace {

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// One line typed at the console, as UTF-8. Ctrl+C ends the read with nothing.
std::optional<std::string> ReadConsoleLine(HANDLE input, std::size_t maxLength) {
    std::wstring line;
    bool any = false;
    for (;;) {
        wchar_t c = 0;
        DWORD got = 0;
        if (!ReadConsoleW(input, &c, 1, &got, nullptr) || got == 0) {
            if (StopSignalled() || !any) return std::nullopt;
            break;
        }
        if (StopSignalled()) return std::nullopt;
        any = true;
        if (c == L'\n') break;
        if (c != L'\r' && line.size() < maxLength) line += c;
    }
    return Utf8FromWide(line);
}

// One line from a pipe or file, byte by byte so nothing after it is taken from the stream.
std::optional<std::string> ReadStreamLine(HANDLE input, std::size_t maxLength) {
    std::string line;
    bool any = false;
    for (;;) {
        char c = 0;
        DWORD got = 0;
        if (!ReadFile(input, &c, 1, &got, nullptr) || got == 0) break;  // end of input
        if (StopSignalled()) return std::nullopt;
        any = true;
        if (c == '\n') break;
        if (line.size() < maxLength) line += c;
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::optional<std::string> ReadLineFromInput(std::size_t maxLength) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return std::nullopt;
    return IsConsole(input) ? ReadConsoleLine(input, maxLength) : ReadStreamLine(input, maxLength);
}

}  // namespace

std::optional<std::string> ReadHiddenLine(const std::string& prompt) {
    // Echo goes off before the prompt shows, so nothing typed after the prompt is seen.
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    const bool canHide = IsConsole(input) && GetConsoleMode(input, &saved) &&
                         SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    std::optional<std::string> line = ReadLineFromInput(256);
    if (canHide) {
        SetConsoleMode(input, saved);
        // Without echo the line end was not shown either.
        std::fputc('\n', stderr);
    }
    return line;
}

std::optional<std::string> ReadInputLine(std::size_t maxLength) {
    return ReadLineFromInput(maxLength);
}

}  // namespace trv4::cli
