// trv4-poll listen with many meters read at once: the readings wait without threads of their
// own, so the service's threads stay few however many are read, and a stop ends every waiting
// reading.

#include <csignal>
#include <fstream>

#include "poll/CallInFixture.h"

namespace trv4::test {
namespace {

// Threads of a running process, from /proc.
int ThreadsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return 0;
}

class CallInFiberTest : public CallInTest {
protected:
    // The service for meters 1..count, each calling in as M<serial>, read at once (jobs =
    // count), and their modems calling.
    std::vector<sim::SimMeter*> Callers(int count, std::uint32_t lineSpeed,
                                        std::unique_ptr<ChildProcess>& service) {
        std::string tables;
        for (int n = 1; n <= count; ++n) tables += CallInTable(n, "M" + std::to_string(n));
        WriteListenList("listen_keep = false\njobs = " + std::to_string(count) +
                            "\nlisten_max_identifying = 1000\n"
                            "listen_max_identifying_per_address = 1000\n"
                            "listen_max_connections = 1000\nlisten_max_per_address = 1000",
                        tables);
        service = Listen();
        std::vector<sim::SimMeter*> callers;
        for (int n = 1; n <= count; ++n)
            callers.push_back(&AddCaller("M" + std::to_string(n), 60s, lineSpeed));
        return callers;
    }

    int CompletedRuns() const {
        if (!std::filesystem::exists(StorePath())) return 0;
        return std::stoi(Query("SELECT count(*) FROM runs WHERE result = 'completed'"));
    }
};

// 120 meters at once: every one read and stored, most of the readings overlapping, while the
// service never has more than a few threads (the loop, the store's keepers, the status writer).
TEST_F(CallInFiberTest, ManyReadingsAtOnceTakeFewThreads) {
    constexpr int kMeters = 120;
    std::unique_ptr<ChildProcess> service;
    Callers(kMeters, 19200, service);
    int threads = 0;
    const bool allRead = Eventually(
        [&] {
            threads = std::max(threads, ThreadsOf(service->Pid()));
            return CompletedRuns() >= kMeters;
        },
        240s);  // seconds, but a sanitizer's build beside the whole suite takes its time
    ASSERT_TRUE(allRead) << CompletedRuns() << "\n" << service->Err();
    EXPECT_LE(threads, 8) << "threads of the service while reading";
    // The readings ran at once: some moment saw most of them under way.
    const std::string overlap = Query(
        "SELECT max(c) FROM (SELECT a.run_id, count(*) AS c FROM runs a JOIN runs b "
        "ON b.started <= a.started AND b.ended >= a.started GROUP BY a.run_id)");
    EXPECT_GE(std::stoi(overlap), kMeters / 2) << overlap;
    Stop(*service);
    EXPECT_EQ(Query("SELECT count(DISTINCT meter_id) FROM runs WHERE result = 'completed'"),
              std::to_string(kMeters));
}

// SIGTERM while 40 readings wait for their slow meters: each stops as a reading stops, is kept
// as stopped, and the service ends with status 0.
TEST_F(CallInFiberTest, AStopEndsEveryWaitingReading) {
    constexpr int kMeters = 40;
    std::unique_ptr<ChildProcess> service;
    const std::vector<sim::SimMeter*> callers = Callers(kMeters, 1200, service);
    ASSERT_TRUE(Eventually(
        [&] {
            return std::all_of(callers.begin(), callers.end(),
                               [](sim::SimMeter* caller) { return caller->SignOnsSeen() >= 1; });
        },
        30s))
        << service->Err();
    const auto stopAt = std::chrono::steady_clock::now();
    Stop(*service);
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 10s);
    EXPECT_EQ(Query("SELECT count(*) FROM runs WHERE result = 'stopped'"), std::to_string(kMeters))
        << service->Out();
}

}  // namespace
}  // namespace trv4::test
