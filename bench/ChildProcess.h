// Programs a benchmark runs as child processes, and what their end tells (wait4): the exit
// status, the wall time, and the processor time and peak memory that are the child's own.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace trv4::bench {

// User and system time in usage, in seconds.
inline double ProcessorSeconds(const rusage& usage) {
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct ChildEnd {
    int status = -1;        // the exit status; -1 when a signal ended it
    double seconds = 0;     // from its start to its end
    double cpuSeconds = 0;  // user and system time
    long maxRssKb = 0;      // peak resident memory
};

struct StartedChild {
    pid_t pid = -1;
    std::chrono::steady_clock::time_point started;
};

// Starts the program args[0] (a path) with the environment of the benchmark; actions (posix_spawn's
// file actions, or null) set up its standard streams. A program that cannot be started ends the
// benchmark with status 2.
inline StartedChild StartChild(std::vector<std::string> args,
                               const posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    StartedChild child;
    child.started = std::chrono::steady_clock::now();
    if (posix_spawn(&child.pid, argv[0], actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(2);
    }
    return child;
}

// Waits for the child's end.
inline ChildEnd WaitForChild(const StartedChild& child) {
    int status = 0;
    rusage usage{};
    ::wait4(child.pid, &status, 0, &usage);
    ChildEnd end;
    end.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - child.started).count();
    end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    end.cpuSeconds = ProcessorSeconds(usage);
    end.maxRssKb = usage.ru_maxrss;
    return end;
}

// Runs the program to its end with its standard output into the file output (made or emptied).
inline ChildEnd RunChild(std::vector<std::string> args, const std::filesystem::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const StartedChild child = StartChild(std::move(args), &actions);
    posix_spawn_file_actions_destroy(&actions);
    return WaitForChild(child);
}

}  // namespace trv4::bench
