// trv4-poll listen with a thousand simulated meters whose modems call it over loopback, from
// one trv4-sim process (--count) for each 5,000, at 19200 bit/s with a 20 ms turnaround. Each meter
// brings a day of new hourly records: it holds 48 hours, 3 days, 2 months and 2 parameter changes,
// and the store is primed with what a reading a day earlier kept (the older 24 hours, 2 days, the
// months and changes, each archive's mark at its newest), so each reading brings 24 new hourly
// records and a daily one, as a server sees every day.
//
// Measured: when all are connected (established on the service's port), when all are
// identified (the service's line for each call), when all are read and stored (the summary
// line, printed once the store has the reading), the slowest of a few meters read alone by the
// same service with the same store, the service's processor time (wait4) and its peak resident
// memory (VmHWM, all still connected), and the simulators' processor time. Goals: every meter
// read within 1.25 x the slowest alone times the rounds of the pool (meters / jobs, rounded
// up); under 10 ms of processor time per meter (30 ms over TLS); under 1 GB resident; all
// identified within 10 s of the simulators' start (5 s over TLS); all connected within 10 s.
//
//   build/bench/callin_bench [meters] [--jobs N] [--alone K] [--ramp MS] [--tls]
//
// --tls: all over TLS, with a client certificate (EC P-256, made by openssl) the CA checks.
//
// With --flood: strangers flood the port (--flood-rate made-up identifiers a second, from 40
// loopback addresses, for --flood-seconds) while the meters (100 unless given) call in, spread
// over the first three quarters of the flood, as fast as the line allows. Measured: each meter
// from its call to the service's line for it (its reading begins then) and to its reading kept,
// the service's growth of resident memory over the flood, and its lines on standard error.
// Goals: every meter taken within 2 s of its call; under 5 MB of growth; under 100 lines
// besides the meters' own "called in".
//
//   build/bench/callin_bench --flood [meters] [--flood-seconds S] [--flood-rate N]

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchArguments.h"
#include "CallInFleet.h"
#include "CallInFlood.h"
#include "WatchedChild.h"
#include "sim/CallInIds.h"

namespace {

using namespace trv4::bench;
using Options = CallInBenchOptions;

constexpr double kReadGoal = 1.25;
constexpr double kCpuGoalMs = 10;
constexpr double kTlsCpuGoalMs = 30;
constexpr double kMemoryGoalMb = 1024;
constexpr double kIdentifyGoalS = 10;
constexpr double kTlsIdentifyGoalS = 5;
constexpr double kConnectGoalS = 10;

// Established TCP connections on 127.0.0.1 whose local port is port: the service's side of
// the calls, accepted or still in its backlog.
std::size_t EstablishedOn(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    std::size_t count = 0;
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "01" && local.size() > 5 && local.compare(local.size() - 5, 5, hex) == 0)
            ++count;
    }
    return count;
}

// The reading of a few meters, each calling alone: from its identification to its summary.
double SlowestAlone(const Fleet& fleet, const Options& options) {
    WriteList(fleet, options, FreshStore(fleet, "alone.sqlite"));
    std::uint16_t port = 0;
    auto service = StartService(fleet, options, port);
    double slowest = 0;
    std::vector<std::size_t> picks;
    for (std::size_t k = 0; k < options.alone; ++k)
        picks.push_back(options.alone == 1 ? 0 : k * (fleet.ids.size() - 1) / (options.alone - 1));
    for (const std::size_t i : picks) {
        std::vector<std::string> args = SimArgs(fleet, options, port);
        args.insert(args.end(), {"--id", fleet.ids[i], "--seed",
                                 std::to_string(kFirstSeed + static_cast<std::uint32_t>(i))});
        WatchedChild sim(args);
        const auto called = service->Err().WaitFor("\"" + fleet.ids[i] + "\" called in", 30s);
        const auto read = service->Out().WaitFor(SummaryStart(i), 300s);
        sim.Stop();
        if (!called || !read) {
            std::fprintf(stderr, "meter %s alone was not read:\n%s%s", fleet.ids[i].c_str(),
                         service->Err().Text().c_str(), service->Out().Text().c_str());
            std::exit(2);
        }
        const double seconds = Seconds(read->at - called->at);
        const bool completed = read->text.find(": completed;") != std::string::npos;
        std::printf("  meter %s read alone: %.2f s%s: %s\n", fleet.ids[i].c_str(), seconds,
                    completed ? "" : " (NOT completed)", read->text.c_str());
        slowest = std::max(slowest, seconds);
    }
    service->Stop();
    return slowest;
}

// The hour before this one by the local clock, "YYYY-MM-DD,hh:00:00": the meters' clocks run
// on, and the whole day asked for lies before them.
std::string LastHour() {
    const std::time_t then = std::time(nullptr) - 3600;
    std::tm local{};
    ::localtime_r(&then, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d,%H:00:00", &local);
    return text;
}

std::string LoadAverage() {
    std::ifstream load("/proc/loadavg");
    std::string one, five, fifteen;
    load >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The limit of open files, which the children inherit: raised to the hard limit, as the service
// raises its own. What the service needs is told beside it: every connection, each reading's
// duplicate of it and its cancel pipe, over TLS the two ends of a connection's loopback pair.
void SetDescriptorLimit(const Options& options) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const auto jobs = static_cast<std::size_t>(options.jobs);
    const std::size_t wanted =
        options.meters * (options.tls ? 3 : 1) + 3 * std::min(jobs, options.meters) + 256;
    std::printf(
        "open files allowed (soft limit raised to the hard one): %llu; the service needs "
        "about %zu\n",
        static_cast<unsigned long long>(limit.rlim_cur), wanted);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted)
        std::printf("  the hard limit is too low for this many: raise it (ulimit -Hn)\n");
}

// Processors this process may run on, and what they are.
std::string Processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int count = ::sched_getaffinity(0, sizeof set, &set) == 0
                          ? CPU_COUNT(&set)
                          : static_cast<int>(std::thread::hardware_concurrency());
    std::ifstream info("/proc/cpuinfo");
    std::string model;
    for (std::string line; std::getline(info, line);)
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    return std::to_string(count) + " processors" + (model.empty() ? "" : " (" + model + ")");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{"trv4-poll listen with many simulated meters calling in over loopback",
                 "callin_bench"};
    auto* metersArgument = app.add_option("meters", options.meters, "Meters calling in")
                               ->check(CLI::Range(1, 100'000))
                               ->capture_default_str();
    app.add_option("--meters", options.meters, "Meters calling in (as the argument)")
        ->check(CLI::Range(1, 100'000))
        ->excludes(metersArgument);
    app.add_option("--jobs", options.jobs, "Readings at once (the service's --jobs)")
        ->check(CLI::Range(1, 10'000))
        ->capture_default_str();
    app.add_option("--segment", options.segment,
                   "Bytes of a reply the modem hands over at once (a TCP segment)")
        ->check(CLI::Range(1, 1024))
        ->capture_default_str();
    app.add_option("--alone", options.alone, "Meters read alone for the goal")
        ->check(CLI::Range(1, 100'000))
        ->capture_default_str();
    app.add_option("--ramp", options.rampMs, "The first calls spread over this long, in ms")
        ->check(CLI::Range(0, 600'000))
        ->capture_default_str();
    app.add_flag("--flood", options.flood, "Strangers flood the port while the meters call in");
    app.add_option("--flood-seconds", options.floodSeconds, "How long the flood lasts")
        ->check(CLI::Range(5, 3600))
        ->capture_default_str();
    app.add_option("--flood-rate", options.floodRate, "Made-up identifiers a second")
        ->check(CLI::Range(1, 20'000))
        ->capture_default_str();
    app.add_flag("--tls", options.tls, "Every connection over TLS with a client certificate");
    if (const auto exit = trv4::bench::ExitForArguments(app, argc, argv)) return *exit;
    if (options.flood && app.count("meters") == 0 && app.count("--meters") == 0)
        options.meters = kFloodMeters;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::size_t meters = options.meters;
    Fleet fleet;
    // One process: identifiers M0001... as ever; more: MA0001..., MB0001...
    const std::size_t simCount = (meters + kMetersPerSim - 1) / kMetersPerSim;
    for (std::size_t k = 0; k < simCount; ++k) {
        SimGroup group;
        group.pattern = simCount == 1 ? "M" : "M" + std::string(1, static_cast<char>('A' + k));
        group.first = k * kMetersPerSim;
        group.count = std::min(kMetersPerSim, meters - group.first);
        for (std::string& id : trv4::sim::CallInIds(group.pattern, group.count))
            fleet.ids.push_back(std::move(id));
        fleet.sims.push_back(group);
    }
    fleet.archiveEnd = LastHour();
    fleet.folder = fs::temp_directory_path() / ("callin_bench-" + std::to_string(::getpid()));
    fs::create_directories(fleet.folder);
    fleet.list = fleet.folder / "meters.toml";
    fleet.primed = fleet.folder / "primed.sqlite";
    if (options.tls) MakeCertificates(fleet);

    std::printf(
        "callin_bench: %zu meters calling in from %zu trv4-sim over 127.0.0.1, %u bit/s, "
        "turnaround %d ms, replies in %zu-byte segments, first calls over %d ms; jobs %d%s; %s, "
        "load %s\n",
        meters, fleet.sims.size(), kSpeed, kTurnaroundMs, options.segment, options.rampMs,
        options.jobs, options.tls ? "; TLS with client certificates" : "", Processors().c_str(),
        LoadAverage().c_str());
    SetDescriptorLimit(options);
    const auto primeStart = BenchClock::now();
    PrimeStore(fleet);
    std::printf("store primed with a day-old reading of each meter in %.1f s\n",
                Seconds(BenchClock::now() - primeStart));

    if (options.flood) {
        const int status = Flood(fleet, options);
        std::error_code ignored;
        fs::remove_all(fleet.folder, ignored);
        return status;
    }
    const double alone = SlowestAlone(fleet, options);

    const fs::path store = FreshStore(fleet, "readings.sqlite");
    WriteList(fleet, options, store);
    std::uint16_t port = 0;
    auto service = StartService(fleet, options, port);
    std::vector<std::unique_ptr<WatchedChild>> sims;
    for (const SimGroup& group : fleet.sims) {
        std::vector<std::string> args = SimArgs(fleet, options, port);
        const auto seed = kFirstSeed + static_cast<std::uint32_t>(group.first);
        args.insert(args.end(),
                    {"--id", group.pattern, "--count", std::to_string(group.count), "--ramp",
                     std::to_string(options.rampMs), "--seed", std::to_string(seed)});
        sims.push_back(std::make_unique<WatchedChild>(args));
    }
    const BenchClock::time_point t0 = sims.front()->Started();

    const std::size_t rounds = (meters + static_cast<std::size_t>(options.jobs) - 1) /
                               static_cast<std::size_t>(options.jobs);
    const double readGoal = kReadGoal * alone * static_cast<double>(rounds);
    const auto giveUp = t0 + std::chrono::duration_cast<BenchClock::duration>(
                                 std::chrono::duration<double>(3 * readGoal + 60));
    std::optional<BenchClock::time_point> connected, identified, stored;
    long rssConnectedKb = 0;
    long threadsPeak = 0;
    while (!stored && BenchClock::now() < giveUp) {
        std::this_thread::sleep_for(50ms);
        threadsPeak = std::max(threadsPeak, StatusKb(service->Pid(), "Threads"));
        if (!connected && EstablishedOn(port) >= meters) connected = BenchClock::now();
        if (!identified) {
            identified = service->Err().NthHolding("\" called in, meter ", meters);
            if (identified) rssConnectedKb = StatusKb(service->Pid(), "VmRSS");
        }
        stored = service->Out().NthHolding(" call-in://", meters);
    }
    const long hwmKb = StatusKb(service->Pid(), "VmHWM");
    const std::size_t completed = service->Out().CountHolding(": completed;");
    const ChildEnd serviceEnd = service->Stop();
    const double wall = Seconds(BenchClock::now() - t0);
    ChildEnd simEnd;
    for (const auto& sim : sims) {
        const ChildEnd end = sim->Stop();
        simEnd.cpuSeconds += end.cpuSeconds;
        simEnd.maxRssKb += end.maxRssKb;
    }

    const long long runsCompleted = QueryNumber(
        store, "SELECT count(*) FROM runs WHERE result = 'completed' AND port LIKE 'call-in://M%'");
    const long long wholeDays =
        QueryNumber(store,
                    "SELECT count(*) FROM (SELECT meter_id FROM archive_records WHERE archive = 0 "
                    "GROUP BY meter_id HAVING count(*) = " +
                        std::to_string(kHeld[0]) + ")");

    const auto since = [&](const std::optional<BenchClock::time_point>& at) {
        return at ? Seconds(*at - t0) : -1.0;
    };
    std::printf("all %zu connected: %.1f s after the simulator started (goal within %.0f s): %s\n",
                meters, since(connected), kConnectGoalS,
                Verdict(connected && since(connected) <= kConnectGoalS));
    const double identifyGoalS = options.tls ? kTlsIdentifyGoalS : kIdentifyGoalS;
    const double cpuGoalMs = options.tls ? kTlsCpuGoalMs : kCpuGoalMs;
    std::printf("all identified: %.2f s after the simulator started (goal under %.0f s): %s\n",
                since(identified), identifyGoalS,
                Verdict(identified && since(identified) < identifyGoalS));
    std::printf(
        "all read and stored: %.1f s; slowest meter alone %.2f s x %zu rounds (%zu / %d) x %.2f "
        "= %.1f s: %s\n",
        since(stored), alone, rounds, meters, options.jobs, kReadGoal, readGoal,
        Verdict(stored && since(stored) <= readGoal));
    std::printf(
        "  completed %zu of %zu; in the store %lld completed runs, %lld meters holding all "
        "%zu hours\n",
        completed, meters, runsCompleted, wholeDays, kHeld[0]);
    const double cpuPerMeterMs = 1000 * serviceEnd.cpuSeconds / static_cast<double>(meters);
    std::printf("service processor time: %.1f s, %.1f ms per meter (goal under %.0f ms): %s\n",
                serviceEnd.cpuSeconds, cpuPerMeterMs, cpuGoalMs,
                Verdict(cpuPerMeterMs < cpuGoalMs));
    const double hwmMb = static_cast<double>(hwmKb) / 1024;
    std::printf(
        "service peak resident memory, all connected: %.0f MB (resident when all were "
        "identified %.0f MB; goal under %.0f MB): %s\n",
        hwmMb, static_cast<double>(rssConnectedKb) / 1024, kMemoryGoalMb,
        Verdict(hwmKb > 0 && hwmMb < kMemoryGoalMb));
    std::printf(
        "simulator (%zu %s): processor %.1f s (%.1f ms per meter, %.0f %% of one "
        "processor over %.0f s), peak resident %ld MB\n",
        sims.size(), sims.size() == 1 ? "process" : "processes", simEnd.cpuSeconds,
        1000 * simEnd.cpuSeconds / static_cast<double>(meters), 100 * simEnd.cpuSeconds / wall,
        wall, simEnd.maxRssKb / 1024);
    std::printf("service threads: at most %ld while reading\n", threadsPeak);
    std::printf("service exit %d; load at the end %s\n", serviceEnd.status, LoadAverage().c_str());

    const bool met = connected && since(connected) <= kConnectGoalS && identified &&
                     since(identified) < identifyGoalS && stored && since(stored) <= readGoal &&
                     cpuPerMeterMs < cpuGoalMs && hwmKb > 0 && hwmMb < kMemoryGoalMb &&
                     runsCompleted == static_cast<long long>(meters) &&
                     wholeDays == static_cast<long long>(meters);
    std::error_code ignored;
    fs::remove_all(fleet.folder, ignored);
    return met ? 0 : 1;
}
