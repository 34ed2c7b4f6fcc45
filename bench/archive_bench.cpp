// Reading of the hourly archive through the reading procedures, against the simulated meter.
//
// The floor is what the line and the meter cost in any case: every byte at the line speed (10
// bits a byte, both directions), the meter's turnaround before each reply and the 100 ms of
// silence that ends each read. The meter runs in a child process, so that the peak resident
// memory (ru_maxrss) is the program's own. The window is a plain stand-in without Qt; the
// message hook is timestamped to find the longest stretch without event handling.
//
// Usage: archive_bench [records] [--speed bit/s] [--stop-after n]
//   records      hourly records in the meter (default 744, a month); up to 100000
//   --speed      the meter's line pacing (default 19200; 0 unpaced)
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

#include "MeterProcess.h"
#include "link/LogSink.h"
#include "protocol/ExchangeEngine.h"
#include "protocol/Frames.h"
#include "protocol/Settings.h"
#include "reading/ReaderWindow.h"
#include "reading/ReadingContext.h"
#include "reading/ReadingProcedures.h"

namespace {

using trv4::bench::MeterProcess;
using trv4::bench::PeakResidentKb;
using trv4::bench::StartMeter;
using trv4::bench::StopMeter;
using Clock = std::chrono::steady_clock;

constexpr int kReplyDelayMs = 10;
constexpr int kReadIntervalMs = 100;      // the reading frame's ReadIntervalTimeout
constexpr std::size_t kHeadingLines = 5;  // three heading lines, column names, units

struct Options {
    std::size_t records = 744;
    std::uint32_t speed = 19200;
    std::optional<std::size_t> stopAfter;
};

// Counts the bytes on the line from the log lines: the engine posts every request before it
// writes it, the receive thread every completed read.
class CountingSink : public trv4::LogSink {
public:
    void PostLogLine(std::string line) override {
        if (const auto at = line.find(" <-- "); at != std::string::npos) {
            sentBytes += SentBytes(line.substr(at + 5));
            ++requests;
        } else if (const auto from = line.find(" --> "); from != std::string::npos) {
            receivedBytes += line.size() - from - 5;
            ++replies;
        }
    }
    std::atomic<std::size_t> sentBytes{0};
    std::atomic<std::size_t> receivedBytes{0};
    std::atomic<std::size_t> requests{0};
    std::atomic<std::size_t> replies{0};

private:
    // The log shows the wake-up, the access code and the break differently from their bytes.
    static std::size_t SentBytes(const std::string& text) {
        if (text == "200x0...") return 200;
        if (text.starts_with("\x01W1\x02"))
            return trv4::BuildCommandFrame("W1", "3:170.0(" + trv4::AccessCode + ")").size();
        if (text.starts_with("\x01"
                             "B0"))
            return 2 * text.size();  // written twice
        return text.size();
    }
};

// The main window reduced to what the readers need; the memo is kept, as the file needs it.
class BenchWindow : public trv4::ReaderWindow {
public:
    std::string port;
    std::vector<std::string> memo;
    std::string panels[3] = {"00:00:00", "", ""};
    std::vector<std::string> errors;
    CountingSink sink;

    std::string SerialNumberText() const override { return "1"; }
    std::string PortNameText() const override { return port; }
    int ActivePage() const override { return 1; }
    int ArchiveIndex() const override { return 0; }
    std::string ArchiveName() const override { return "Месячный почасовой архив"; }
    void ClearMemo() override { memo.clear(); }
    void AddMemoLine(const std::string& line) override { memo.push_back(line); }
    std::vector<std::string> MemoLines() const override { return memo; }
    std::string CaptionLabel(int) const override { return {}; }
    std::string ValueLabel(int) const override { return {}; }
    void SetValueLabel(int, const std::string&) override {}
    std::string PanelText(int panel) const override { return panels[panel]; }
    void SetPanelText(int panel, const std::string& text) override { panels[panel] = text; }
    void FitPanelToText(int, const std::string&) override {}
    std::string AppTitle() const override { return {}; }
    void SetAppTitle(const std::string&) override {}
    void SetReadAction(trv4::ReadAction) override {}
    void StopTimer() override {}
    void ShowError(const std::string& text) override { errors.push_back(text); }
    std::optional<std::string> AskAccessCode() override { return std::nullopt; }
    trv4::LogSink* LogWindow() override { return &sink; }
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

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: %s [records 1..100000] [--speed bit/s] [--stop-after n]\n",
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

    MeterProcess meter = StartMeter(options->speed, kReplyDelayMs, options->records);
    BenchWindow window;
    window.port = meter.path;
    trv4::ReadingContext context;
    context.WorkingFolder = folder;
    trv4::ReadingProcedures procedures(window, context);

    GapWatch gaps;
    trv4::ProcessMessagesHook = [&] {
        gaps.Call(window);
        // Stop while a block is on its way, so that it is still shown and the reading ends as
        // stopped rather than as a failed ACK.
        if (options->stopAfter && window.memo.size() >= kHeadingLines + *options->stopAfter &&
            gaps.callsSinceRequest >= 2)
            trv4::StopRequested = true;
    };
    trv4::PumpMessagesDuringWait = true;  // as the window runs the engine
    trv4::AccessCode = trv4::DefaultAccessCode();
    trv4::StopRequested = false;

    const long rssBefore = PeakResidentKb();
    const auto t0 = Clock::now();
    procedures.ReadHourlyArchive();
    const auto t1 = Clock::now();
    const double endMs = std::chrono::duration<double, std::milli>(t1 - gaps.last).count();
    const long rssAfter = PeakResidentKb();
    trv4::ProcessMessagesHook = nullptr;

    StopMeter(meter);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    std::size_t memoBytes = 0;
    std::size_t records = 0;
    for (const auto& line : window.memo) memoBytes += line.size();
    // Record lines follow the heading; closing lines start with a letter, records with blanks.
    for (std::size_t i = kHeadingLines; i < window.memo.size(); ++i)
        records += window.memo[i].starts_with(" ");

    const double totalMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    const double bytes =
        static_cast<double>(window.sink.sentBytes.load() + window.sink.receivedBytes.load());
    const double lineMs = options->speed ? bytes * 10.0 * 1000.0 / options->speed : 0.0;
    const double waitMs =
        static_cast<double>(window.sink.replies.load()) * (kReplyDelayMs + kReadIntervalMs);
    const double floorMs = lineMs + waitMs;
    const double overPercent = 100.0 * (totalMs - floorMs) / floorMs;

    std::printf(
        "archive_bench: hourly archive of %zu records, line %u bit/s, turnaround %d ms, "
        "read interval %d ms\n",
        options->records, options->speed, kReplyDelayMs, kReadIntervalMs);
    std::printf("result          %s%s\n", window.panels[2].c_str(),
                window.errors.empty() ? "" : (" / " + window.errors.front()).c_str());
    std::printf("records shown   %zu (%s)\n", records, window.panels[1].c_str());
    std::printf("line            %zu bytes sent, %zu received, %zu requests, %zu replies\n",
                window.sink.sentBytes.load(), window.sink.receivedBytes.load(),
                window.sink.requests.load(), window.sink.replies.load());
    std::printf("floor           %.0f ms (bytes %.0f ms + turnaround and silence %.0f ms)\n",
                floorMs, lineMs, waitMs);
    std::printf("total           %.0f ms, %+.2f %% over the floor (goal: within 5 %%: %s)\n",
                totalMs, overPercent, overPercent <= 5.0 ? "met" : "missed");
    if (records > 0)
        std::printf("per record      %.1f ms\n", totalMs / static_cast<double>(records));
    std::printf(
        "peak resident   %ld kB before the reading, %ld kB after (memo %zu lines, %zu "
        "bytes)\n",
        rssBefore, rssAfter, window.memo.size(), memoBytes);
    std::printf(
        "longest gap     %.1f ms between exchanges (at memo line %zu), %.1f ms at any point "
        "(after request %zu); %.1f ms from the last hook call to the end (break, files)\n",
        gaps.longestBetweenExchangesMs, gaps.recordsAtLongest, gaps.longestMs,
        gaps.requestAtLongestAny, endMs);
    return window.errors.empty() ? 0 : 1;
}
