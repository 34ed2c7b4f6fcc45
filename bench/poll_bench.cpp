// trv4-poll over 32 simulated meters, each on its own TCP port at 19200 bit/s, each with a day
// of new hourly records: the whole poll against the slowest meter read alone, a repeat poll
// with nothing new (what it costs each meter on the line), the poller's processor time per
// meter and its peak resident memory; and the plain sequence (--jobs 1) for comparison.
//
//   build/bench/poll_bench [meters] [--no-sequence]

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchArguments.h"
#include "ChildProcess.h"
#include "sim/SimMeter.h"

namespace {

namespace fs = std::filesystem;
using trv4::bench::ChildEnd;

// Runs trv4-poll to its end, its output dropped.
ChildEnd RunPoll(std::vector<std::string> args) {
    args.insert(args.begin(), TRV4_POLL_PATH);
    return trv4::bench::RunChild(std::move(args), "/dev/null");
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
    bool noSequence = false;
    CLI::App app{"trv4-poll over simulated meters on TCP ports, each with a day of new records",
                 "poll_bench"};
    app.add_option("meters", count, "Meters, read at once")
        ->check(CLI::Range(1, 256))
        ->capture_default_str();
    app.add_flag("--no-sequence", noSequence, "Leave out the same poll in sequence (--jobs 1)");
    if (const auto exit = trv4::bench::ExitForArguments(app, argc, argv)) return *exit;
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
        config.seed = static_cast<std::uint32_t>(i + 1);
        meters.push_back(std::make_unique<trv4::sim::SimMeter>(config));
    }
    const std::string store = (folder / "readings.sqlite").string();
    const std::string all = WriteList(folder, "all.toml", store, meters, 0, count);

    std::printf("%zu meters, each on its own TCP port, 19200 bit/s, 20 ms turnaround\n", count);
    const ChildEnd first = RunPoll({"--jobs", std::to_string(count), all});
    std::printf(
        "first poll (whole archives: 24 hourly, 3 daily, 2 monthly, 2 changes): %.1f s, "
        "exit %d\n",
        first.seconds, first.status);

    // A day passes on every meter.
    for (auto& meter : meters) {
        meter->AddRecords(0, 24);
        meter->AddRecords(1, 1);
        meter->ClearRecord();
    }
    fs::copy_file(store, folder / "before.sqlite");

    const ChildEnd whole = RunPoll({"--jobs", std::to_string(count), all});
    std::printf(
        "poll of %zu meters with a day new (--jobs %zu): %.1f s, exit %d, "
        "processor %.1f ms per meter, peak resident %ld MB\n",
        count, count, whole.seconds, whole.status,
        1000 * whole.cpuSeconds / static_cast<double>(count), whole.maxRssKb / 1024);

    // Each of a few meters read alone from the same state: they hold the same amount of data.
    double slowestAlone = 0;
    const std::size_t alone = std::min<std::size_t>(count, 4);
    for (std::size_t i = 0; i < alone; ++i) {
        const std::string single = (folder / "single.sqlite").string();
        fs::copy_file(folder / "before.sqlite", single, fs::copy_options::overwrite_existing);
        const std::string list = WriteList(folder, "single.toml", single, meters, i, 1);
        const ChildEnd run = RunPoll({list});
        slowestAlone = std::max(slowestAlone, run.seconds);
        std::printf("  meter %zu alone: %.1f s\n", 100 + i, run.seconds);
    }
    std::printf("whole poll / slowest meter alone: %.2f (goal at most 1.25)\n",
                whole.seconds / slowestAlone);

    // Nothing new: each meter costs its session, current data, the counts and one record per
    // archive.
    for (auto& meter : meters) meter->ClearRecord();
    const ChildEnd repeat = RunPoll({"--jobs", std::to_string(count), all});
    int worstAcks = 0;
    for (const auto& meter : meters) worstAcks = std::max(worstAcks, Acks(*meter));
    std::printf(
        "repeat poll, nothing new: %.1f s, exit %d, at most %d records sent by a meter "
        "(goal at most 4), processor %.1f ms per meter\n",
        repeat.seconds, repeat.status, worstAcks,
        1000 * repeat.cpuSeconds / static_cast<double>(count));

    if (!noSequence) {
        fs::copy_file(folder / "before.sqlite", store, fs::copy_options::overwrite_existing);
        fs::remove(store + "-wal");
        fs::remove(store + "-shm");
        const ChildEnd plain = RunPoll({"--jobs", "1", all});
        std::printf(
            "the same poll in sequence (--jobs 1): %.1f s, exit %d, processor %.1f ms "
            "per meter, peak resident %ld MB\n",
            plain.seconds, plain.status, 1000 * plain.cpuSeconds / static_cast<double>(count),
            plain.maxRssKb / 1024);
    }
    fs::remove_all(folder);
    return 0;
}
