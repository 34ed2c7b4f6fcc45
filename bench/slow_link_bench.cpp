// Readings of a meter far away: current data and the four archives over one connection of a
// network port (as trv4-read all, or a poll), with every reply of the simulated meter coming
// 0.5, 1 and 2 s late, against the same reading on a link without delay.
//
// The floor is what the line, the meter and the link cost in any case: every byte at the line
// speed (10 bits a byte, both directions); per reply the meter's turnaround, the 20 ms the
// engine keeps before its next request, and the link's delay, counted once; and the waits the
// readings make whatever the link (the wake-up's 300 ms, the break's 200 ms, the 500 ms between
// readings). Goal: within 1.15 x the floor, every reading complete with the records of the
// cable, and no request asked twice (the meter hears as many requests as on the cable).
//
// Usage: slow_link_bench [hourly records] [--delays ms,ms,...] [--speed bit/s]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchArguments.h"
#include "BenchWindow.h"
#include "protocol/MeterExchange.h"
#include "reading/ReadingContext.h"
#include "reading/ReadingProcedures.h"
#include "sim/SimMeter.h"

namespace {

using trv4::bench::BenchWindow;
using Clock = std::chrono::steady_clock;

constexpr int kTurnaroundMs = 20;      // the meter's, before each reply
constexpr int kEngineTurnaround = 20;  // the engine's, after each reply
constexpr int kWakeUpMs = 300;         // step 1 waits its whole time-out
constexpr int kBreakMs = 200;          // two writes 100 ms apart, then 100 ms
constexpr int kPauseMs = 500;          // between the readings of one Start
constexpr double kGoal = 1.15;

struct Options {
    std::size_t hourly = 24;
    std::vector<int> delays{500, 1000, 2000};
    std::uint32_t speed = 19200;
};

struct Reading {
    double totalMs = 0;
    double floorMs = 0;
    std::size_t replies = 0;
    std::size_t requestsHeard = 0;
    std::size_t records = 0;
    int allowanceMs = 0;
    bool complete = true;
    std::string failure;
};

Reading ReadAll(const Options& options, int delayMs) {
    trv4::sim::MeterConfig config;
    config.transport = trv4::sim::Transport::Tcp;
    config.lineSpeed = options.speed;
    config.replyDelayMs = kTurnaroundMs + delayMs;
    config.recordCounts = {options.hourly, 2, 2, 2};
    config.archiveEnd = "2026-12-15,13:00:00";
    trv4::sim::SimMeter meter(config);

    std::string folder = (std::filesystem::temp_directory_path() / "trv4-slow-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) std::exit(2);
    std::filesystem::create_directory(std::filesystem::path(folder) / "TXT");

    BenchWindow window;
    window.port = meter.DevicePath();
    trv4::ReadingContext context;
    context.WorkingFolder = folder;
    context.HoldPort = true;
    trv4::ReadingProcedures procedures(window, context);

    Reading reading;
    std::size_t sessions = 0;
    std::size_t pauses = 0;
    const auto count = [&](trv4::ReadingOutcome outcome) {
        ++sessions;
        if (outcome != trv4::ReadingOutcome::Completed) {
            reading.complete = false;
            if (!window.errors.empty()) reading.failure = window.errors.back();
        }
    };
    const auto t0 = Clock::now();
    window.page = 0;
    count(procedures.ReadCurrentData());
    window.page = 1;
    for (int archive = 0; archive < 4; ++archive) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
        ++pauses;
        window.archive = archive;
        count(procedures.ReadArchive(archive));
        if (context.Result.archive) reading.records += context.Result.archive->records.size();
    }
    reading.allowanceMs = context.Exchange.Allowance.Ms();
    procedures.ReleasePort();
    reading.totalMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();

    reading.replies = window.sink.replies.load();
    reading.requestsHeard = meter.Requests().size();
    const double bytes =
        static_cast<double>(window.sink.sentBytes.load() + window.sink.receivedBytes.load());
    reading.floorMs =
        bytes * 10.0 * 1000.0 / options.speed +
        static_cast<double>(reading.replies) * (kTurnaroundMs + kEngineTurnaround + delayMs) +
        static_cast<double>(sessions) * (kWakeUpMs + kBreakMs) +
        static_cast<double>(pauses) * kPauseMs;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return reading;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{"Current data and the four archives over one tcp:// connection, replies late",
                 "slow_link_bench"};
    app.add_option("hourly", options.hourly, "Hourly records of the meter")
        ->check(CLI::Range(1, 100'000))
        ->capture_default_str();
    // One list after --delays, so that a count of records after it is not taken for a delay.
    app.add_option("--delays", options.delays, "How late every reply comes, in ms, one run each")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->check(CLI::Range(0, 20000))
        ->type_name("MS,MS,...")
        ->capture_default_str();
    app.add_option("--speed", options.speed, "The line's speed, bit/s")
        ->check(CLI::Range(1, 10'000'000))
        ->capture_default_str();
    if (const auto exit = trv4::bench::ExitForArguments(app, argc, argv)) return *exit;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf(
        "slow_link_bench: current data and four archives (%zu hourly, 2 daily, 2 monthly, 2 "
        "changes) over one tcp:// connection, %u bit/s, meter turnaround %d ms\n",
        options.hourly, options.speed, kTurnaroundMs);
    const Reading near = ReadAll(options, 0);
    std::printf("no delay: %.1f s, floor %.1f s (%.3f x), %zu replies, %zu requests heard\n",
                near.totalMs / 1000, near.floorMs / 1000, near.totalMs / near.floorMs, near.replies,
                near.requestsHeard);
    bool allMet = near.complete;
    for (const int delay : options.delays) {
        const Reading far = ReadAll(options, delay);
        const double ratio = far.totalMs / far.floorMs;
        const bool met = far.complete && ratio <= kGoal && far.records == near.records &&
                         far.requestsHeard == near.requestsHeard;
        allMet = allMet && met;
        std::printf(
            "%4d ms late: %.1f s, floor %.1f s: %.3f x (goal at most %.2f); %zu records (%s); "
            "%zu requests heard (%s); allowance %d ms%s%s: %s\n",
            delay, far.totalMs / 1000, far.floorMs / 1000, ratio, kGoal, far.records,
            far.records == near.records ? "as without delay" : "NOT as without delay",
            far.requestsHeard,
            far.requestsHeard == near.requestsHeard ? "none twice" : "some asked twice",
            far.allowanceMs, far.complete ? "" : "; not complete: ", far.failure.c_str(),
            met ? "met" : "missed");
    }
    return allMet ? 0 : 1;
}
