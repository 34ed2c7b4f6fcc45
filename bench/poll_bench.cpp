// trv4-poll over 32 simulated meters, each on its own TCP port at 19200 bit/s, each with a day
// of new hourly records: the whole poll against the slowest meter read alone, a repeat poll
// with nothing new (what it costs each meter on the line), the poller's processor time per
// meter and its peak resident memory; and the plain sequence (--jobs 1) for comparison.
//
//   build/bench/poll_bench [meters] [--no-sequence]

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/SimMeter.h"

// POSIX leaves this variable for the program to declare; RunPoll hands it to posix_spawn so the
// child gets the bench's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct PollRun {
    // The child's exit code, or -1 when it did not end by exiting, such as after a signal.
    int status = -1;
    double seconds = 0;
    double cpuSeconds = 0;
    // Linux reports ru_maxrss in kilobytes, so the reports in main divide by 1024 for megabytes.
    long maxRssKb = 0;
};

// Runs trv4-poll to its end; its own processor time and peak memory from wait4.
PollRun RunPoll(const std::vector<std::string>& args) {
    std::vector<std::string> all{TRV4_POLL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers reach into the strings of all, so all must not change or go out of scope before
    // the spawn.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded; the poll's error messages still reach the bench's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Started before the spawn, so the time covers process start-up as well as the poll.
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    PollRun run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // User and system time are added: 0.7 s and 0.6 s give 1.3 s. Waiting for a meter costs
    // nothing here, unlike in seconds.
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.maxRssKb = usage.ru_maxrss;
    return run;
}

// Lists the meters first to first + count - 1 for RunPoll and returns the file's path. The serial
// comes from the index in the whole vector, so meter 2 is 102 in the full list and also in a list
// of its own, and matches the records already held under that serial.
std::string WriteList(const fs::path& folder, const std::string& name, const std::string& store,
                      const std::vector<std::unique_ptr<trv4::sim::SimMeter>>& meters,
                      std::size_t first, std::size_t count) {
    const fs::path path = folder / name;
    std::ofstream list(path);
    list << "store = \"" << store << "\"\njobs = 64\n";
    for (std::size_t i = first; i < first + count; ++i)
        list << "[[meter]]\nserial = " << 100 + i << "\nyear = 2020\nport = \""
             << meters[i]->DevicePath() << "\"\n";
    return path.string();
}

// Counts the requests that are exactly one ACK byte (06 hex); main takes the count as the number
// of records the meter sent.
int Acks(const trv4::sim::SimMeter& meter) {
    int acks = 0;
    for (const auto& request : meter.Requests()) acks += request == "\x06" ? 1 : 0;
    return acks;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t count = 32;
    bool sequence = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-sequence") == 0) {
            sequence = false;
        } else {
            // Text that is not a number gives 0 from atoi and is raised to 1, as a negative number
            // is.
            count = static_cast<std::size_t>(std::max(1, std::atoi(argv[i])));
        }
    }
    // The process id keeps the files of two benches running at the same time apart.
    const fs::path folder =
        fs::temp_directory_path() / ("poll_bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);

    std::vector<std::unique_ptr<trv4::sim::SimMeter>> meters;
    for (std::size_t i = 0; i < count; ++i) {
        trv4::sim::MeterConfig config;
        config.transport = trv4::sim::Transport::Tcp;
        config.lineSpeed = 19200;
        config.replyDelayMs = 20;
        config.recordCounts = {24, 3, 2, 2};
        config.archiveEnd = "2026-12-15,13:00:00";
        // Seeds run from 1 to count, one for each meter; the rest of the configuration is the same
        // for all.
        config.seed = static_cast<std::uint32_t>(i + 1);
        meters.push_back(std::make_unique<trv4::sim::SimMeter>(config));
    }
    const std::string store = (folder / "readings.sqlite").string();
    const std::string all = WriteList(folder, "all.toml", store, meters, 0, count);

    std::printf("%zu meters, each on its own TCP port, 19200 bit/s, 20 ms turnaround\n", count);
    const PollRun first = RunPoll({"--jobs", std::to_string(count), all});
    std::printf(
        "first poll (whole archives: 24 hourly, 3 daily, 2 monthly, 2 changes): %.1f s, "
        "exit %d\n",
        first.seconds, first.status);

    // A day passes on every meter.
    for (auto& meter : meters) {
        // Archive 0 is the hourly one and archive 1 the daily one, so a day brings 24 records and
        // 1 record.
        meter->AddRecords(0, 24);
        meter->AddRecords(1, 1);
        meter->ClearRecord();
    }
    // Has to be taken before the next poll changes the store. The single readings and the run in
    // sequence start from this copy, so that they find the same day still to be read.
    fs::copy_file(store, folder / "before.sqlite");

    const PollRun whole = RunPoll({"--jobs", std::to_string(count), all});
    std::printf(
        "poll of %zu meters with a day new (--jobs %zu): %.1f s, exit %d, "
        "processor %.1f ms per meter, peak resident %ld MB\n",
        count, count, whole.seconds, whole.status,
        1000 * whole.cpuSeconds / static_cast<double>(count), whole.maxRssKb / 1024);

    // Each of a few meters read alone from the same state: they hold the same amount of data.
    double slowestAlone = 0;
    // A sample of up to four keeps the bench short, since these readings run one after another.
    const std::size_t alone = std::min<std::size_t>(count, 4);
    for (std::size_t i = 0; i < alone; ++i) {
        const std::string single = (folder / "single.sqlite").string();
        // Overwriting puts the store back for each pass, so no reading starts from what the one
        // before it saved.
        fs::copy_file(folder / "before.sqlite", single, fs::copy_options::overwrite_existing);
        const std::string list = WriteList(folder, "single.toml", single, meters, i, 1);
        const PollRun run = RunPoll({list});
        slowestAlone = std::max(slowestAlone, run.seconds);
        std::printf("  meter %zu alone: %.1f s\n", 100 + i, run.seconds);
    }
    // With 12 s for the whole poll and 10 s for the slowest meter alone this prints 1.20, inside
    // the goal.
    std::printf("whole poll / slowest meter alone: %.2f (goal at most 1.25)\n",
                whole.seconds / slowestAlone);

    // Nothing new: each meter costs its session, current data, the counts and one record per
    // archive.
    for (auto& meter : meters) meter->ClearRecord();
    // The store already holds the new day from the whole poll, as the single readings wrote only
    // to their own copy, and no records were added since.
    const PollRun repeat = RunPoll({"--jobs", std::to_string(count), all});
    int worstAcks = 0;
    for (const auto& meter : meters) worstAcks = std::max(worstAcks, Acks(*meter));
    std::printf(
        "repeat poll, nothing new: %.1f s, exit %d, at most %d records sent by a meter "
        "(goal at most 4), processor %.1f ms per meter\n",
        repeat.seconds, repeat.status, worstAcks,
        1000 * repeat.cpuSeconds / static_cast<double>(count));

    if (sequence) {
        // Without this the run in sequence would find nothing new and could not be compared with
        // the whole poll.
        fs::copy_file(folder / "before.sqlite", store, fs::copy_options::overwrite_existing);
        // These side files belong to the database just replaced; SQLite could otherwise apply the
        // old log to the restored file. Removing a file that does not exist is no error here.
        fs::remove(store + "-wal");
        fs::remove(store + "-shm");
        const PollRun plain = RunPoll({"--jobs", "1", all});
        std::printf(
            "the same poll in sequence (--jobs 1): %.1f s, exit %d, processor %.1f ms "
            "per meter, peak resident %ld MB\n",
            plain.seconds, plain.status, 1000 * plain.cpuSeconds / static_cast<double>(count),
            plain.maxRssKb / 1024);
    }
    fs::remove_all(folder);
    return 0;
}
