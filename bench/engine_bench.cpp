// Overhead of the exchange engine and the receive thread against the simulated meter, with
// each reply-end rule.
//
// Every exchange costs the meter's turnaround, the reply's time on the line and what the rule
// waits after a reply: the 100 ms of silence that ends a read (silence), or the 20 ms the
// engine keeps between a reply and the next request (frame). Whatever the wall time shows
// beyond those is the program's own. The meter runs in a child process, so that getrusage of
// this process counts only the program (engine and receive thread).
//
// Usage: engine_bench [count]   (default 200 exchanges per series)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MeterProcess.h"
#include "link/LogSink.h"
#include "link/SerialPort.h"
#include "protocol/Frames.h"
#include "protocol/MeterExchange.h"
#include "protocol/ProtocolBuffers.h"
#include "protocol/Settings.h"

namespace {

using trv4::bench::CpuMs;
using trv4::bench::MeterProcess;
using trv4::bench::StartMeter;
using trv4::bench::StopMeter;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kLineSpeed = 19200;
constexpr int kReplyDelayMs = 20;
constexpr int kReadIntervalMs = 100;
constexpr int kMinTurnaroundMs = 20;
constexpr char kEot = 0x04;

// Keeps the lines like the window's list would, without the painting.
class CountingSink : public trv4::LogSink {
public:
    void PostLogLine(std::string line) override { bytes_ += line.size(); }

private:
    std::size_t bytes_ = 0;
};

// Time the simulated line takes to deliver n reply bytes: 10 bits a byte, handed to the
// pseudo-terminal in chunks of lineSpeed/1000 bytes, the last chunk leaving at its first
// byte's time. The request costs no line time: the pseudo-terminal passes it at once.
double LineMs(std::uint32_t lineSpeed, std::size_t n) {
    if (lineSpeed == 0 || n == 0) return 0.0;
    const std::size_t chunk = std::max<std::size_t>(1, lineSpeed / 1000);
    const double perByteMs = 10'000.0 / lineSpeed;
    return perByteMs * static_cast<double>((n - 1) / chunk * chunk);
}

struct Series {
    std::string name;
    int afterReplyMs = 0;  // what the rule waits after each reply
    std::vector<double> overheadMs;
    double wallMs = 0;
    double cpuMs = 0;
    int failures = 0;
    int split = 0;  // replies longer than one read, left out
};

// One exchange, timed; false when the engine did not return 0.
bool Timed(Series& series, std::uint32_t lineSpeed, trv4::MeterExchange& exchange,
           trv4::SerialPort& port, std::uint32_t step, std::int32_t tries) {
    const double cpu0 = CpuMs();
    const auto t0 = Clock::now();
    const trv4::ExchangeResult result = exchange.Run(step, step, &port, tries);
    const auto t1 = Clock::now();
    const double cpu1 = CpuMs();
    if (result != trv4::ExchangeResult::Ok) {
        ++series.failures;
        return false;
    }
    const double wall = std::chrono::duration<double, std::milli>(t1 - t0).count();
    const std::size_t replyBytes = port.BytesReceived.load();
    // A read cut at the buffer size ends without the silence; it would flatter the figures.
    if (replyBytes >= port.BufferSize) {
        ++series.split;
        return true;
    }
    series.wallMs += wall;
    series.cpuMs += cpu1 - cpu0;
    series.overheadMs.push_back(wall - kReplyDelayMs - series.afterReplyMs -
                                LineMs(lineSpeed, replyBytes));
    return true;
}

double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[index];
}

void Print(const Series& s) {
    const std::size_t n = s.overheadMs.size();
    std::printf("%-31s %5zu %5d %5d %10.3f %10.3f %10.3f %10.3f %9.2f %%\n", s.name.c_str(), n,
                s.failures, s.split, Percentile(s.overheadMs, 0.5), Percentile(s.overheadMs, 0.95),
                n ? *std::max_element(s.overheadMs.begin(), s.overheadMs.end()) : 0.0,
                n ? s.wallMs / static_cast<double>(n) : 0.0,
                s.wallMs > 0 ? 100.0 * s.cpuMs / s.wallMs : 0.0);
}

bool OpenSession(trv4::MeterExchange& exchange, trv4::SerialPort& port) {
    using trv4::ExchangeResult;
    return exchange.Run(1, 2, &port, 5) == ExchangeResult::Ok &&
           exchange.Run(3, 3, &port, 3) == ExchangeResult::Ok &&
           exchange.Run(4, 4, &port, 3) == ExchangeResult::Ok;
}

// count reads of the date and time, then the hourly archive block by block.
void RunSeries(std::uint32_t lineSpeed, int count, trv4::ReplyEndRule rule) {
    const bool frame = rule == trv4::ReplyEndRule::Frame;
    const std::string label =
        std::string(frame ? "frame" : "silence") + (lineSpeed ? ", 19200 bit/s" : ", unpaced");
    const int afterReplyMs = frame ? kMinTurnaroundMs : kReadIntervalMs;
    MeterProcess meter = StartMeter(lineSpeed, kReplyDelayMs, static_cast<std::size_t>(count));
    CountingSink sink;
    trv4::MeterExchange exchange;
    trv4::SerialPort port(exchange.Received);
    port.PortName = meter.path;
    port.Line.BaudRate = 19200;
    port.ReadIntervalTimeout = kReadIntervalMs;
    port.ReplyEnd = trv4::PortReplyEnd(rule);
    port.LogWindow = &sink;
    port.Open();
    if (!port.Connected() || !OpenSession(exchange, port)) {
        std::fprintf(stderr, "%s: no session with the simulated meter (%s)\n", label.c_str(),
                     port.LastError().c_str());
        port.Close();
        StopMeter(meter);
        std::exit(1);
    }

    Series reads{"step 5, " + label, afterReplyMs, {}, 0, 0, 0, 0};
    for (int i = 0; i < count; ++i) Timed(reads, lineSpeed, exchange, port, 5, 3);

    Series blocks{"step 99, " + label, afterReplyMs, {}, 0, 0, 0, 0};
    const std::string request = trv4::BuildCommandFrame("R1", "0:V.0(3;;;1)");
    exchange.PrepareDynamicRequest(request);
    if (exchange.Run(15, 15, &port, 3) == trv4::ExchangeResult::Ok) {
        for (int i = 0; i < count; ++i) {
            const std::string reply = exchange.Received.Text();
            // A block that more blocks follow ends with EOT and its BCC.
            if (reply.size() < 2 || reply[reply.size() - 2] != kEot) break;
            if (!Timed(blocks, lineSpeed, exchange, port, 99, 16)) break;
        }
    } else {
        ++blocks.failures;
    }

    port.Close();
    StopMeter(meter);
    Print(reads);
    Print(blocks);
}

}  // namespace

int main(int argc, char** argv) {
    int count = 200;
    if (argc > 1) {
        char* end = nullptr;
        const long value = std::strtol(argv[1], &end, 10);
        if (end == argv[1] || *end != '\0' || value < 1 || value > 100000) {
            std::fprintf(stderr, "usage: %s [count 1..100000]\n", argv[0]);
            return 2;
        }
        count = static_cast<int>(value);
    }
    // Each series shows as it ends, also when the output goes to a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::printf(
        "engine_bench: %d exchanges per series; port 19200 bit/s, ReadIntervalTimeout "
        "%d ms; meter turnaround %d ms\n",
        count, kReadIntervalMs, kReplyDelayMs);
    std::printf(
        "overhead = wall - turnaround - wait after the reply (silence %d ms, frame %d ms) - "
        "line time of the reply\n",
        kReadIntervalMs, kMinTurnaroundMs);
    std::printf("%-31s %5s %5s %5s %10s %10s %10s %10s %11s\n", "series", "n", "fail", "split",
                "median ms", "p95 ms", "max ms", "wall ms", "cpu/wall");
    for (const auto rule : {trv4::ReplyEndRule::Silence, trv4::ReplyEndRule::Frame}) {
        RunSeries(kLineSpeed, count, rule);
        RunSeries(0, count, rule);
    }
    return 0;
}
