// Reading of the hourly archive through the reading procedures, against the simulated meter,
// once with each reply-end rule on the same data.
//
// The floor is what the line and the meter cost in any case: every byte at the line speed (10
// bits a byte, both directions), the meter's turnaround before each reply, and after each
// reply what the rule waits before the next request: the 100 ms of silence that ends a read
// (silence), or the 20 ms the engine keeps between a reply and the next request (frame). The
// meter runs in a child process, so that the peak resident memory (ru_maxrss) is the
// program's own. The window is a plain stand-in without Qt; the message hook is timestamped
// to find the longest stretch without event handling.
//
// Usage: archive_bench [records] [--speed bit/s] [--turnaround ms] [--stop-after n]
//   records      hourly records in the meter (default 200); up to 100000
//   --speed      the meter's line pacing (default 19200; 0 unpaced)
//   --turnaround the meter's delay before each reply (default 20 ms)
//   --stop-after press Stop after n records, for a quick look at a long archive

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "BenchWindow.h"
#include "MeterProcess.h"
#include "link/LogSink.h"
#include "protocol/Frames.h"
#include "protocol/MeterExchange.h"
#include "protocol/Settings.h"
#include "reading/ReaderWindow.h"
#include "reading/ReadingContext.h"
#include "reading/ReadingProcedures.h"

namespace {

using trv4::bench::BenchWindow;
using trv4::bench::MeterProcess;
using trv4::bench::PeakResidentKb;
using trv4::bench::StartMeter;
using trv4::bench::StopMeter;
using Clock = std::chrono::steady_clock;

constexpr int kReadIntervalMs = 100;      // the reading frame's ReadIntervalTimeout
constexpr int kMinTurnaroundMs = 20;      // the engine's pause after a reply that ended early
constexpr std::size_t kHeadingLines = 5;  // three heading lines, column names, units
// Goals of the frame rule: this close to its floor, and this much faster than silence.
constexpr double kFloorGoalPercent = 5.0;
constexpr double kSpeedUpGoal = 1.8;

struct Options {
    std::size_t records = 200;
    std::uint32_t speed = 19200;
    int turnaroundMs = 20;
    std::optional<std::size_t> stopAfter;
};

// Longest stretches between two calls of the message hook. A stretch in which a request went
// out lies between two reply waits: the reader's own work, the engine's and the write.
struct GapWatch {
    Clock::time_point last{};
    std::size_t requestsAtLast = 0;
    double longestMs = 0;
    double longestBetweenExchangesMs = 0;
    std::size_t recordsAtLongest = 0;
    std::size_t requestAtLongestAny = 0;
    std::size_t calls = 0;
    std::size_t callsSinceRequest = 0;  // from 2 on, the call comes from within a reply wait

    void Call(const BenchWindow& window) {
        const auto now = Clock::now();
        const std::size_t requests = window.sink.requests.load();
        if (calls++ > 0) {
            const double gap = std::chrono::duration<double, std::milli>(now - last).count();
            if (gap > longestMs) {
                longestMs = gap;
                requestAtLongestAny = requests;
            }
            if (requests != requestsAtLast && gap > longestBetweenExchangesMs) {
                longestBetweenExchangesMs = gap;
                recordsAtLongest = window.memo.size();
            }
        }
        callsSinceRequest = requests != requestsAtLast ? 1 : callsSinceRequest + 1;
        last = now;
        requestsAtLast = requests;
    }
};

bool ParseCount(const char* text, unsigned long max, unsigned long& value) {
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || parsed > max || text[0] == '-') return false;
    value = parsed;
    return true;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        unsigned long value = 0;
        if (arg == "--speed" && i + 1 < argc && ParseCount(argv[++i], 10'000'000, value)) {
            options.speed = static_cast<std::uint32_t>(value);
        } else if (arg == "--turnaround" && i + 1 < argc && ParseCount(argv[++i], 10000, value)) {
            options.turnaroundMs = static_cast<int>(value);
        } else if (arg == "--stop-after" && i + 1 < argc && ParseCount(argv[++i], 100000, value)) {
            options.stopAfter = value;
        } else if (!arg.starts_with("-") && ParseCount(argv[i], 100000, value) && value > 0) {
            options.records = value;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// What one reading showed and cost.
struct RunResult {
    const char* name = "";
    double totalMs = 0;
    double lineMs = 0;
    double waitMs = 0;
    double FloorMs() const { return lineMs + waitMs; }
    double OverPercent() const { return 100.0 * (totalMs - FloorMs()) / FloorMs(); }
    double endMs = 0;
    std::size_t records = 0;
    std::size_t memoLines = 0;
    std::size_t memoBytes = 0;
    std::size_t sent = 0;
    std::size_t received = 0;
    std::size_t requests = 0;
    std::size_t replies = 0;
    std::string result;
    std::string progress;
    bool failed = false;
    GapWatch gaps;
};

RunResult ReadArchive(const Options& options, const std::string& port, const std::string& folder,
                      trv4::ReplyEndRule rule) {
    RunResult run;
    run.name = rule == trv4::ReplyEndRule::Frame ? "frame" : "silence";
    trv4::OverrideReplyEnd(rule);
    BenchWindow window;
    window.port = port;
    trv4::ReadingContext context;
    context.WorkingFolder = folder;
    trv4::ReadingProcedures procedures(window, context);

    GapWatch& gaps = run.gaps;
    trv4::MeterExchange& exchange = context.Exchange;
    exchange.ProcessMessagesHook = [&] {
        gaps.Call(window);
        // Stop while a block is on its way, so that it is still shown and the reading ends as
        // stopped rather than as a failed ACK.
        if (options.stopAfter && window.memo.size() >= kHeadingLines + *options.stopAfter &&
            gaps.callsSinceRequest >= 2)
            exchange.StopRequested = true;
    };
    exchange.PumpMessagesDuringWait = true;  // as the window runs the engine

    const auto t0 = Clock::now();
    procedures.ReadHourlyArchive();
    const auto t1 = Clock::now();

    run.totalMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    run.endMs = std::chrono::duration<double, std::milli>(t1 - gaps.last).count();
    for (const auto& line : window.memo) run.memoBytes += line.size();
    run.memoLines = window.memo.size();
    // Record lines follow the heading; closing lines start with a letter, records with blanks.
    for (std::size_t i = kHeadingLines; i < window.memo.size(); ++i)
        run.records += window.memo[i].starts_with(" ");
    run.sent = window.sink.sentBytes.load();
    run.received = window.sink.receivedBytes.load();
    run.requests = window.sink.requests.load();
    run.replies = window.sink.replies.load();
    const double bytes = static_cast<double>(run.sent + run.received);
    run.lineMs = options.speed ? bytes * 10.0 * 1000.0 / options.speed : 0.0;
    const int afterReplyMs = rule == trv4::ReplyEndRule::Frame ? kMinTurnaroundMs : kReadIntervalMs;
    run.waitMs = static_cast<double>(run.replies) * (options.turnaroundMs + afterReplyMs);
    run.result = window.panels[2];
    if (!window.errors.empty()) run.result += " / " + window.errors.front();
    run.progress = window.panels[1];
    run.failed = !window.errors.empty();
    return run;
}

void Print(const RunResult& run) {
    std::printf("%s:\n", run.name);
    std::printf("  result          %s\n", run.result.c_str());
    std::printf("  records shown   %zu (%s)\n", run.records, run.progress.c_str());
    std::printf("  line            %zu bytes sent, %zu received, %zu requests, %zu replies\n",
                run.sent, run.received, run.requests, run.replies);
    std::printf(
        "  floor           %.0f ms (bytes %.0f ms + turnaround and wait per reply %.0f ms)\n",
        run.FloorMs(), run.lineMs, run.waitMs);
    std::printf("  total           %.0f ms, %.3f x the floor (%+.2f %%)\n", run.totalMs,
                run.totalMs / run.FloorMs(), run.OverPercent());
    if (run.records > 0)
        std::printf("  per record      %.1f ms\n", run.totalMs / static_cast<double>(run.records));
    std::printf(
        "  longest gap     %.1f ms between exchanges (at memo line %zu), %.1f ms at any point "
        "(after request %zu); %.1f ms from the last hook call to the end (break, files)\n",
        run.gaps.longestBetweenExchangesMs, run.gaps.recordsAtLongest, run.gaps.longestMs,
        run.gaps.requestAtLongestAny, run.endMs);
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: %s [records 1..100000] [--speed bit/s] [--turnaround ms] "
                     "[--stop-after n]\n",
                     argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::string folder = (std::filesystem::temp_directory_path() / "trv4-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    std::filesystem::create_directory(std::filesystem::path(folder) / "TXT");

    // One meter for both readings: the same records, sent the same way.
    MeterProcess meter = StartMeter(options->speed, options->turnaroundMs, options->records);
    std::printf(
        "archive_bench: hourly archive of %zu records, line %u bit/s, turnaround %d ms, "
        "read interval %d ms\n",
        options->records, options->speed, options->turnaroundMs, kReadIntervalMs);

    const long rssBefore = PeakResidentKb();
    const RunResult silence =
        ReadArchive(*options, meter.path, folder, trv4::ReplyEndRule::Silence);
    Print(silence);
    const RunResult frame = ReadArchive(*options, meter.path, folder, trv4::ReplyEndRule::Frame);
    Print(frame);
    const long rssAfter = PeakResidentKb();

    StopMeter(meter);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    const double speedUp = silence.totalMs / frame.totalMs;
    std::printf(
        "frame rule      %+.2f %% over its floor (goal: within %.0f %%: %s); %.2f x as "
        "fast as silence (goal: at least %.1f x: %s)\n",
        frame.OverPercent(), kFloorGoalPercent,
        frame.OverPercent() <= kFloorGoalPercent ? "met" : "missed", speedUp, kSpeedUpGoal,
        speedUp >= kSpeedUpGoal ? "met" : "missed");
    std::printf(
        "peak resident   %ld kB before the readings, %ld kB after (memo %zu lines, %zu "
        "bytes)\n",
        rssBefore, rssAfter, frame.memoLines, frame.memoBytes);
    if (silence.records != frame.records || silence.memoBytes != frame.memoBytes)
        std::printf("the two readings listed different records\n");
    return silence.failed || frame.failed ? 1 : 0;
}
