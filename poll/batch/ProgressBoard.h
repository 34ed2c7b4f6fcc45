#pragma once

#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace trv4::poll {

// The progress of the ports being read, one line each, redrawn in place on a terminal
// (at most ten times a second, and whenever a line comes or goes). Thread-safety: every
// member from any thread.
class ProgressBoard {
public:
    // Lines longer than columns - 1 are cut, so that none wraps.
    ProgressBoard(std::ostream& terminal, std::size_t lines, int columns, bool shown);
    ~ProgressBoard();

    void Set(std::size_t line, std::string text);
    void Clear(std::size_t line);
    // Takes the lines off the terminal, e.g. before the summary.
    void Erase();

private:
    void Draw(bool now);

    std::ostream& terminal_;
    std::size_t width_;
    bool shown_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::size_t drawn_ = 0;  // lines on the terminal now
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace trv4::poll
