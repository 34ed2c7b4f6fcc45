// trv4-poll over dial-up meters: 8 simulated meters in a simulated GSM network, called through
// a pool of 2 simulated GSM modems on pseudo-terminals, each call taking 10 s to come about
// and every reply 0.3 s on the line (besides the meter's 20 ms turnaround), at 19200 bit/s.
// Each meter has a day of new records: its archives end at this hour, and the store is new,
// read with --first-days 1 (24 or 25 hourly records, a daily one or two, and what the monthly
// and changes archives hold of that day).
//
// A modem is busy from the first AT of a call to the end of its hang-up (the store's placed
// and ended of the call), so the poll cannot take less than the sum of the calls' durations
// divided by the modems. Goal: the poll within 1.1 times that. Also the program's processor
// time per call (user and system of the trv4-poll child, from wait4).
//
//   build/bench/dialup_bench [--meters N] [--modems N] [--call-setup MS] [--delay MS]

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchArguments.h"
#include "ChildProcess.h"
#include "sim/GsmNetwork.h"
#include "sim/SimModem.h"

namespace {

namespace fs = std::filesystem;
using trv4::bench::ChildEnd;

constexpr int kTurnaroundMs = 20;
constexpr double kGoal = 1.1;

struct Options {
    int meters = 8;
    int modems = 2;
    int callSetupMs = 10'000;
    int delayMs = 300;
};

struct Call {
    std::string modem;
    std::string number;
    std::string result;
    double durationMs = 0;  // placed to ended: the modem held
    double setupMs = 0;     // placed to connected
    double lengthMs = 0;    // connected to the end of the hang-up
};

std::vector<Call> CallsOf(const fs::path& store) {
    std::vector<Call> calls;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return {};
    sqlite3_stmt* statement = nullptr;
    const char* sql =
        "SELECT modem, number, result, (julianday(ended) - julianday(placed)) * 86400000.0, "
        "coalesce((julianday(connected) - julianday(placed)) * 86400000.0, 0), length_ms "
        "FROM calls ORDER BY call_id";
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            Call call;
            call.modem = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            call.number = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
            call.result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
            call.durationMs = sqlite3_column_double(statement, 3);
            call.setupMs = sqlite3_column_double(statement, 4);
            call.lengthMs = sqlite3_column_double(statement, 5);
            calls.push_back(call);
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return calls;
}

int HourlyKept(const fs::path& store) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    int kept = 0;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM archive_records WHERE archive = 0", -1,
                           &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        kept = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return kept;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{"trv4-poll calling dial-up meters through a pool of simulated GSM modems",
                 "dialup_bench"};
    app.add_option("--meters", options.meters, "Dial-up meters")
        ->check(CLI::Range(1, 999))
        ->capture_default_str();
    app.add_option("--modems", options.modems, "Modems in the pool")
        ->check(CLI::Range(1, 64))
        ->capture_default_str();
    app.add_option("--call-setup", options.callSetupMs, "From ATD to CONNECT, in ms")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--delay", options.delayMs, "Each reply's delay on the line, in ms")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    if (const auto exit = trv4::bench::ExitForArguments(app, argc, argv)) return *exit;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const fs::path folder =
        fs::temp_directory_path() / ("dialup_bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);

    trv4::sim::GsmNetwork network;
    std::string list =
        "store = \"readings.sqlite\"\njobs = " + std::to_string(options.modems) + "\n";
    for (int i = 0; i < options.meters; ++i) {
        trv4::sim::MeterConfig meter;
        meter.lineSpeed = 19200;
        meter.replyDelayMs = kTurnaroundMs + options.delayMs;
        meter.recordCounts = {48, 31, 12, 6};  // ending this hour: more than a day of each
        meter.seed = static_cast<std::uint32_t>(i + 1);
        char number[32];
        std::snprintf(number, sizeof number, "+7900123%04d", i + 1);
        network.AddMeter(number, meter);
        list += "[[meter]]\nserial = " + std::to_string(100 + i) + "\nyear = 2020\ndial = \"" +
                number + "\"\n";
    }
    std::vector<std::unique_ptr<trv4::sim::SimModem>> modems;
    for (int i = 0; i < options.modems; ++i) {
        trv4::sim::ModemConfig modem;
        modem.callSetup = std::chrono::milliseconds(options.callSetupMs);
        modems.push_back(std::make_unique<trv4::sim::SimModem>(network, modem));
        list += "[[modem]]\nport = \"" + modems.back()->DevicePath() + "\"\n";
    }
    std::ofstream(folder / "meters.toml") << list;

    std::printf(
        "dialup_bench: %d dial-up meters over %d modems, call setup %.1f s, line delay %.1f s "
        "(turnaround %d ms), 19200 bit/s, a day of new records each (--first-days 1)\n",
        options.meters, options.modems, options.callSetupMs / 1000.0, options.delayMs / 1000.0,
        kTurnaroundMs);
    const ChildEnd poll = trv4::bench::RunChild(
        {TRV4_POLL_PATH, "--first-days", "1", (folder / "meters.toml").string()},
        folder / "summary.txt");
    std::ifstream summaryFile(folder / "summary.txt");
    const std::string summary{std::istreambuf_iterator<char>(summaryFile), {}};
    const std::vector<Call> calls = CallsOf(folder / "readings.sqlite");

    double heldMs = 0;
    double setupMs = 0;
    double lengthMs = 0;
    int connected = 0;
    for (const Call& call : calls) {
        std::printf("  %s via %s: %s, held %.1f s (setup %.1f s, up %.1f s)\n", call.number.c_str(),
                    call.modem.c_str(), call.result.c_str(), call.durationMs / 1000,
                    call.setupMs / 1000, call.lengthMs / 1000);
        heldMs += call.durationMs;
        setupMs += call.setupMs;
        lengthMs += call.lengthMs;
        connected += call.result == "connected" ? 1 : 0;
    }
    const double floorS = heldMs / 1000 / options.modems;
    const double ratio = poll.seconds / floorS;
    const bool complete = poll.status == 0 && connected == options.meters &&
                          static_cast<int>(calls.size()) == options.meters;
    const bool met = complete && ratio <= kGoal;
    std::printf("poll: %.1f s, exit %d; %zu calls, %d connected; hourly records kept: %d\n",
                poll.seconds, poll.status, calls.size(), connected,
                HourlyKept(folder / "readings.sqlite"));
    if (calls.empty()) {
        std::printf("%s", summary.c_str());
        fs::remove_all(folder);
        return 1;
    }
    std::printf(
        "calls held the modems %.1f s in all (setup %.1f s, up %.1f s on average); "
        "sum / %d modems = %.1f s\n",
        heldMs / 1000, setupMs / 1000 / static_cast<double>(calls.size()),
        lengthMs / 1000 / static_cast<double>(calls.size()), options.modems, floorS);
    std::printf("poll / (sum of calls / modems): %.3f (goal at most %.2f): %s\n", ratio, kGoal,
                met ? "met" : "missed");
    std::printf("processor time of trv4-poll: %.1f ms per call (%.2f s in all)\n",
                1000 * poll.cpuSeconds / static_cast<double>(calls.size()), poll.cpuSeconds);
    if (!complete) std::printf("%s", summary.c_str());
    fs::remove_all(folder);
    return met ? 0 : 1;
}
