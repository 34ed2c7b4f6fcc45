// A program started with its standard output and error read line by line, each line with the
// time it came, for the benches that watch a service and its simulators.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

namespace trv4::bench {

using BenchClock = std::chrono::steady_clock;

inline double Seconds(BenchClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Lines a child writes on one of its outputs, each with the time it was read.
class LineLog {
public:
    struct Line {
        BenchClock::time_point at;
        std::string text;
    };

    void Add(std::string text) {
        std::lock_guard lock(mutex_);
        lines_.push_back({BenchClock::now(), std::move(text)});
        changed_.notify_all();
    }

    // The time of the count-th line holding part; nothing before it came.
    std::optional<BenchClock::time_point> NthHolding(const std::string& part, std::size_t count) const {
        std::lock_guard lock(mutex_);
        std::size_t seen = 0;
        for (const Line& line : lines_)
            if (line.text.find(part) != std::string::npos && ++seen == count) return line.at;
        return std::nullopt;
    }

    std::size_t CountHolding(const std::string& part) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(
            lines_.begin(), lines_.end(),
            [&](const Line& line) { return line.text.find(part) != std::string::npos; }));
    }

    // Waits up to limit for a line holding part.
    std::optional<Line> WaitFor(const std::string& part, BenchClock::duration limit) const {
        std::unique_lock lock(mutex_);
        std::optional<Line> found;
        changed_.wait_for(lock, limit, [&] {
            for (const Line& line : lines_)
                if (line.text.find(part) != std::string::npos) {
                    found = line;
                    return true;
                }
            return false;
        });
        return found;
    }

    std::string Text() const {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const Line& line : lines_) all += line.text + "\n";
        return all;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Line> lines_;
};

// A program started with its standard output and error read line by line.
class WatchedChild {
public:
    explicit WatchedChild(std::vector<std::string> args) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            std::perror("pipe");
            std::exit(2);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        child_ = StartChild(std::move(args), &actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        readers_.emplace_back([this, fd = out[0]] { Read(fd, out_); });
        readers_.emplace_back([this, fd = err[0]] { Read(fd, err_); });
    }
    ~WatchedChild() {
        if (child_.pid > 0) Stop(SIGKILL);
    }
    WatchedChild(const WatchedChild&) = delete;
    WatchedChild& operator=(const WatchedChild&) = delete;

    pid_t Pid() const { return child_.pid; }
    BenchClock::time_point Started() const { return child_.started; }
    const LineLog& Out() const { return out_; }
    const LineLog& Err() const { return err_; }

    // Sends it signal, then waits for its end and the last of its output.
    ChildEnd Stop(int signal = SIGTERM) {
        if (child_.pid <= 0) return {};
        ::kill(child_.pid, signal);
        const ChildEnd end = WaitForChild(child_);
        child_.pid = -1;
        for (std::thread& reader : readers_) reader.join();
        readers_.clear();
        return end;
    }

private:
    static void Read(int fd, LineLog& log) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                log.Add(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
        if (!pending.empty()) log.Add(pending);
        ::close(fd);
    }

    StartedChild child_;
    LineLog out_;
    LineLog err_;
    std::vector<std::thread> readers_;
};

// A figure of /proc/PID/status in kB ("VmHWM", "VmRSS"); 0 when not there.
inline long StatusKb(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return 0;
}

}  // namespace trv4::bench
