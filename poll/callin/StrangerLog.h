#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <ostream>
#include <string>
#include <unordered_map>

namespace trv4::poll {

// What standard error tells of strangers on the call-in port: each kind of problem from each
// source once an hour, and beyond linesPerMinute such lines a minute, one summary line a
// minute instead. Remembers at most kept sources (the oldest forgotten first); each line costs
// a constant time however many strangers call.
class StrangerLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kTellAgainAfter = std::chrono::hours(1);

    explicit StrangerLog(std::ostream& out, std::size_t kept = 1000, int linesPerMinute = 20)
        : out_(out), kept_(kept), linesPerMinute_(linesPerMinute) {}

    // key: the kind of problem and its source; line: what is told (without "trv4-poll: ").
    void Tell(const std::string& key, const std::string& line, Clock::time_point now);
    // Once a minute: the summary of what was not told line by line, if anything.
    void Minute();

private:
    std::ostream& out_;
    const std::size_t kept_;
    const int linesPerMinute_;
    std::unordered_map<std::string, Clock::time_point> told_;
    std::deque<std::pair<Clock::time_point, std::string>> order_;  // oldest first
    int linesThisMinute_ = 0;
    long long notTold_ = 0;
};

}  // namespace trv4::poll
