// The simulated meter in a child process, and what getrusage tells of this one. With the
// meter out of the process, the resident memory and the processor time are the program's own.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "ChildProcess.h"
#include "sim/SimMeter.h"

namespace trv4::bench {

struct MeterProcess {
    pid_t pid = -1;
    int control = -1;  // closing it ends the meter
    std::string path;
};

// Starts the meter; call it before this process has any thread, as fork copies only the
// caller. The meter lives until StopMeter closes the control pipe.
inline MeterProcess StartMeter(std::uint32_t lineSpeed, int replyDelayMs,
                               std::size_t hourlyRecords) {
    int toParent[2];
    int fromParent[2];
    if (::pipe(toParent) != 0 || ::pipe(fromParent) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(2);
    }
    if (pid == 0) {
        ::close(toParent[0]);
        ::close(fromParent[1]);
        int status = 0;
        try {
            sim::MeterConfig config;
            config.lineSpeed = lineSpeed;
            config.replyDelayMs = replyDelayMs;
            config.recordCounts = {hourlyRecords, 31, 12, 6};
            config.archiveEnd = "2026-12-15,13:00:00";
            sim::SimMeter meter(config);
            const std::string line = meter.DevicePath() + "\n";
            if (::write(toParent[1], line.data(), line.size()) < 0) status = 1;
            char byte;
            while (::read(fromParent[0], &byte, 1) > 0) {
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "meter: %s\n", error.what());
            status = 1;
        }
        ::_exit(status);
    }
    ::close(toParent[1]);
    ::close(fromParent[0]);
    MeterProcess meter{pid, fromParent[1], {}};
    char c;
    while (::read(toParent[0], &c, 1) == 1 && c != '\n') meter.path += c;
    ::close(toParent[0]);
    if (meter.path.empty()) {
        std::fprintf(stderr, "the simulated meter did not start\n");
        std::exit(2);
    }
    return meter;
}

inline void StopMeter(MeterProcess& meter) {
    ::close(meter.control);
    int status = 0;
    ::waitpid(meter.pid, &status, 0);
}

inline long PeakResidentKb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// User and system time of this process so far.
inline double CpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return 1000.0 * ProcessorSeconds(usage);
}

}  // namespace trv4::bench
