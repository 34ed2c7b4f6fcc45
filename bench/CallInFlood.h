// callin_bench --flood: strangers flood the port while the meters call in.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CallInFleet.h"
#include "StrangerFlood.h"
#include "WatchedChild.h"

namespace trv4::bench {

constexpr std::size_t kFloodMeters = 100;
constexpr int kFloodSources = 40;
constexpr double kFloodReadGoalS = 2;
constexpr double kFloodGrowthGoalMb = 5;
constexpr std::size_t kFloodLinesGoal = 100;

// Strangers flood the port while the meters call in: how soon each is read, how the service's
// memory grows, and what it tells on standard error.
inline int Flood(const Fleet& fleet, const CallInBenchOptions& options) {
    const std::size_t meters = fleet.ids.size();
    const fs::path store = FreshStore(fleet, "readings.sqlite");
    WriteList(fleet, options, store);
    std::uint16_t port = 0;
    auto service = StartService(fleet, options, port);
    const auto simArgs = [&](int rampMs) {
        return std::vector<std::string>{TRV4_SIM_PATH,
                                        "--call-in",
                                        "127.0.0.1:" + std::to_string(port),
                                        "--speed",
                                        "0",
                                        "--delay",
                                        "2",
                                        "--records",
                                        "48,3,2,2",
                                        "--archive-end",
                                        fleet.archiveEnd,
                                        "--id",
                                        "M",
                                        "--count",
                                        std::to_string(meters),
                                        "--ramp",
                                        std::to_string(rampMs),
                                        "--seed",
                                        std::to_string(kFirstSeed),
                                        "--redial",
                                        "600000"};
    };
    // Every meter read once before the flood, so that what the readings themselves take (store
    // connections, the pool's threads) is there before the memory is measured.
    {
        WatchedChild warmUp(simArgs(5000));
        const auto warmUntil = BenchClock::now() + 120s;
        while (BenchClock::now() < warmUntil && !service->Out().NthHolding(" call-in://", meters))
            std::this_thread::sleep_for(100ms);
        warmUp.Stop();
    }
    std::this_thread::sleep_for(2s);
    const long rssStartKb = StatusKb(service->Pid(), "VmRSS");
    const auto t0 = BenchClock::now();
    StrangerFlood flood(port, options.floodRate, options.floodSeconds, kFloodSources);
    std::this_thread::sleep_for(1s);  // the flood under way before the first call
    WatchedChild sim(simArgs(options.floodSeconds * 750));
    long rssPeakKb = rssStartKb;
    long rssHalfKb = 0;
    const auto floodEnd = t0 + std::chrono::seconds(options.floodSeconds);
    const auto giveUp = floodEnd + 30s;
    while (BenchClock::now() < giveUp &&
           (!flood.Done() || !service->Out().NthHolding(" call-in://", 2 * meters))) {
        std::this_thread::sleep_for(100ms);
        const long rss = StatusKb(service->Pid(), "VmRSS");
        rssPeakKb = std::max(rssPeakKb, rss);
        if (rssHalfKb == 0 && BenchClock::now() >= t0 + std::chrono::seconds(options.floodSeconds) / 2)
            rssHalfKb = rss;
    }
    const long rssEndKb = StatusKb(service->Pid(), "VmRSS");
    const double floodWall = Seconds(BenchClock::now() - t0);
    sim.Stop();
    const ChildEnd serviceEnd = service->Stop();

    // Each meter's second call: from its start to the service's line for it, and to its
    // reading kept.
    double slowest = 0, slowestRead = 0;
    std::size_t late = 0, unread = 0;
    for (std::size_t i = 0; i < meters; ++i) {
        const auto called = sim.Out().NthHolding(" as " + fleet.ids[i], 1);
        const auto identified =
            service->Err().NthHolding(": \"" + fleet.ids[i] + "\" called in, meter ", 2);
        const auto read = service->Out().NthHolding(SummaryStart(i), 2);
        if (!called || !identified || !read) {
            ++unread;
            continue;
        }
        const double seconds = Seconds(*identified - *called);
        slowest = std::max(slowest, seconds);
        slowestRead = std::max(slowestRead, Seconds(*read - *called));
        late += seconds > kFloodReadGoalS;
    }
    const std::size_t completed = service->Out().CountHolding(": completed;");
    const std::size_t lines = service->Err().CountHolding("");
    const std::size_t own = service->Err().CountHolding("\" called in, meter ");
    const std::size_t others = lines - own;
    const auto Mb = [](long kb) { return static_cast<double>(kb) / 1024; };
    const double growthMb = Mb(rssEndKb - rssStartKb);
    std::printf(
        "flood: %lld strangers' calls made (%lld failed) in %.1f s, %d a second asked, "
        "from %d addresses\n",
        flood.Made(), flood.Failed(), floodWall, options.floodRate, kFloodSources);
    std::printf(
        "meters taken within %.0f s of their call: %zu of %zu (slowest %.2f s to its "
        "reading, %.2f s to its reading kept; %zu late, %zu not read; %zu of %zu readings "
        "completed): %s\n",
        kFloodReadGoalS, meters - late - unread, meters, slowest, slowestRead, late, unread,
        completed, 2 * meters, Verdict(late == 0 && unread == 0));
    std::printf(
        "service resident memory: %.1f MB at the start, %.1f MB half way, %.1f MB at the "
        "end, peak %.1f MB; growth %.1f MB (goal under %.0f MB): %s\n",
        Mb(rssStartKb), Mb(rssHalfKb), Mb(rssEndKb), Mb(rssPeakKb), growthMb, kFloodGrowthGoalMb,
        Verdict(growthMb < kFloodGrowthGoalMb));
    std::printf(
        "standard error: %zu lines, %zu of them the meters' \"called in\"; the other %zu "
        "(goal under %zu): %s\n",
        lines, own, others, kFloodLinesGoal, Verdict(others < kFloodLinesGoal));
    std::istringstream told(service->Err().Text());
    for (std::string line; std::getline(told, line);)
        if (line.find("\" called in, meter ") == std::string::npos)
            std::printf("  | %s\n", line.c_str());
    std::printf("service processor time %.1f s; exit %d; kept in the store: %lld strangers' rows\n",
                serviceEnd.cpuSeconds, serviceEnd.status,
                QueryNumber(store, "SELECT count(*) FROM call_in_unknown"));
    const bool met =
        late == 0 && unread == 0 && growthMb < kFloodGrowthGoalMb && others < kFloodLinesGoal;
    return met ? 0 : 1;
}

}  // namespace trv4::bench
