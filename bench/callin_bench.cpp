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
// memory (VmHWM, all still connected), and the simulator's processor time. Goals: every meter
// read within 1.25 x the slowest alone times the rounds of the pool (meters / jobs, rounded
// up); under 30 ms of processor time per meter; under 300 MB resident; all identified within
// 5 s of the simulator's start; all connected within 10 s.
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

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchArguments.h"
#include "ChildProcess.h"
#include "StrangerFlood.h"
#include "protocol/Cp1251.h"
#include "records/ArchiveKinds.h"
#include "sim/ArchiveGenerator.h"
#include "sim/CallInIds.h"
#include "sim/SimMeter.h"
#include "store/MeterReading.h"
#include "store/SqliteStore.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using trv4::bench::ChildEnd;
using namespace std::chrono_literals;

constexpr std::uint32_t kSpeed = 19200;
constexpr int kTurnaroundMs = 20;
// What each meter holds, and what the store kept of it a day before.
constexpr std::size_t kHeld[4] = {48, 3, 2, 2};
constexpr std::size_t kKept[4] = {24, 2, 2, 2};
constexpr int kFirstSerial = 10001;
constexpr std::uint32_t kFirstSeed = 1;

constexpr double kReadGoal = 1.25;
constexpr double kCpuGoalMs = 10;
constexpr double kTlsCpuGoalMs = 30;
constexpr double kMemoryGoalMb = 1024;
constexpr double kIdentifyGoalS = 10;
constexpr double kTlsIdentifyGoalS = 5;
constexpr double kConnectGoalS = 10;

constexpr std::size_t kFloodMeters = 100;
constexpr int kFloodSources = 40;
constexpr double kFloodReadGoalS = 2;
constexpr double kFloodGrowthGoalMb = 5;
constexpr std::size_t kFloodLinesGoal = 100;

struct Options {
    std::size_t meters = 1000;
    int jobs = 100;
    std::size_t alone = 3;
    int rampMs = 1000;
    bool flood = false;
    int floodSeconds = 60;
    int floodRate = 2000;
    bool tls = false;
    std::size_t segment = 16;  // bytes of a reply the simulator writes at once
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Lines a child writes on one of its outputs, each with the time it was read.
class LineLog {
public:
    struct Line {
        Clock::time_point at;
        std::string text;
    };

    void Add(std::string text) {
        std::lock_guard lock(mutex_);
        lines_.push_back({Clock::now(), std::move(text)});
        changed_.notify_all();
    }

    // The time of the count-th line holding part; nothing before it came.
    std::optional<Clock::time_point> NthHolding(const std::string& part, std::size_t count) const {
        std::lock_guard lock(mutex_);
        std::size_t seen = 0;
        for (const Line& line : lines_)
            if (line.text.find(part) != std::string::npos && ++seen == count) return line.at;
        return std::nullopt;
    }

    std::size_t CountHolding(const std::string& part) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(
            lines_.begin(), lines_.end(),
            [&](const Line& line) { return line.text.find(part) != std::string::npos; }));
    }

    // Waits up to limit for a line holding part.
    std::optional<Line> WaitFor(const std::string& part, Clock::duration limit) const {
        std::unique_lock lock(mutex_);
        std::optional<Line> found;
        changed_.wait_for(lock, limit, [&] {
            for (const Line& line : lines_)
                if (line.text.find(part) != std::string::npos) {
                    found = line;
                    return true;
                }
            return false;
        });
        return found;
    }

    std::string Text() const {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const Line& line : lines_) all += line.text + "\n";
        return all;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Line> lines_;
};

// A program started with its standard output and error read line by line.
class Child {
public:
    explicit Child(std::vector<std::string> args) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            std::perror("pipe");
            std::exit(2);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        child_ = trv4::bench::StartChild(std::move(args), &actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        readers_.emplace_back([this, fd = out[0]] { Read(fd, out_); });
        readers_.emplace_back([this, fd = err[0]] { Read(fd, err_); });
    }
    ~Child() {
        if (child_.pid > 0) Stop(SIGKILL);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return child_.pid; }
    Clock::time_point Started() const { return child_.started; }
    const LineLog& Out() const { return out_; }
    const LineLog& Err() const { return err_; }

    // Sends it signal, then waits for its end and the last of its output.
    ChildEnd Stop(int signal = SIGTERM) {
        if (child_.pid <= 0) return {};
        ::kill(child_.pid, signal);
        const ChildEnd end = trv4::bench::WaitForChild(child_);
        child_.pid = -1;
        for (std::thread& reader : readers_) reader.join();
        readers_.clear();
        return end;
    }

private:
    static void Read(int fd, LineLog& log) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                log.Add(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
        if (!pending.empty()) log.Add(pending);
        ::close(fd);
    }

    trv4::bench::StartedChild child_;
    LineLog out_;
    LineLog err_;
    std::vector<std::thread> readers_;
};

// A figure of /proc/PID/status in kB ("VmHWM", "VmRSS"); 0 when not there.
long StatusKb(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return 0;
}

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

// The meters one trv4-sim process plays: its pattern of identifiers, and the first one's place
// in the fleet (its seed follows from it).
struct SimGroup {
    std::string pattern;
    std::size_t first = 0;
    std::size_t count = 0;
};

// A simulator takes three open files a modem (sim/main.cpp), and a process may have 20,000 on
// the boxes this runs on: more meters than this are split between processes.
constexpr std::size_t kMetersPerSim = 5000;

struct Fleet {
    std::vector<std::string> ids;
    std::vector<SimGroup> sims;
    std::string archiveEnd;  // the newest hourly record of every meter
    fs::path folder;
    fs::path list;
    fs::path primed;
};

// A CA, the service's certificate for 127.0.0.1 and one client certificate for all the modems.
void MakeCertificates(const Fleet& fleet) {
    const std::string script = R"sh(set -e
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"; }
key ca; openssl req -x509 -new -key ca.key -subj "/CN=Bench CA" -days 2 -out ca.crt \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
for who in server client; do
  key $who; openssl req -new -key $who.key -subj "/CN=$who" -out $who.csr
done
echo "subjectAltName=IP:127.0.0.1" > server.ext; echo "extendedKeyUsage=clientAuth" > client.ext
for who in server client; do
  openssl x509 -req -in $who.csr -CA ca.crt -CAkey ca.key -set_serial "0x$(openssl rand -hex 8)" \
    -days 2 -extfile $who.ext -out $who.crt
done
)sh";
    std::ofstream(fleet.folder / "certificates.sh") << script;
    const std::string command =
        "cd '" + fleet.folder.string() + "' && sh certificates.sh > certificates.log 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "openssl could not make the certificates (see %s)\n",
                     (fleet.folder / "certificates.log").c_str());
        std::exit(2);
    }
}

void WriteList(const Fleet& fleet, const Options& options, const fs::path& store) {
    std::ofstream list(fleet.list);
    // The list's jobs (at most 256, as for a poll); the service is given more with --jobs.
    list << "store = \"" << store.string() << "\"\njobs = " << std::min(options.jobs, 256) << "\n";
    if (options.tls) {
        list << "listen_tls = \"127.0.0.1:0\"\nlisten_tls_cert = \"server.crt\"\n"
             << "listen_tls_key = \"server.key\"\nlisten_tls_ca = \"ca.crt\"\n";
    } else {
        list << "listen = \"127.0.0.1:0\"\n";
    }
    // Under a flood each call is read, its connection closed: a meter is read at every call.
    list << (options.flood ? "listen_keep = false\ninterval_s = 1\n" : "listen_keep = true\n")
         << "listen_max_connections = " << options.meters + 100
         << "\nlisten_max_per_address = " << options.meters + 100 << "\n";
    // Under a flood the strangers' budget is the service's own; else a thousand meters from one
    // address, all at once, may all be identifying.
    if (!options.flood)
        list << "listen_max_identifying = " << options.meters + 100
             << "\nlisten_max_identifying_per_address = " << options.meters + 100 << "\n";
    for (std::size_t i = 0; i < fleet.ids.size(); ++i)
        list << "[[meter]]\nserial = " << kFirstSerial + static_cast<int>(i)
             << "\nyear = 2020\ncall_in_id = \"" << fleet.ids[i] << "\"\n";
}

// What a reading of the meter a day ago kept: the older part of each archive, complete.
trv4::MeterReading DayOldReading(const Fleet& fleet, std::size_t i) {
    const double abnormalShare = trv4::sim::MeterConfig{}.abnormalShare;
    trv4::MeterReading reading;
    reading.meter = {kFirstSerial + static_cast<int>(i), 2020, ""};
    reading.port = "call-in://primed";
    reading.ended = std::chrono::system_clock::now() - 24h;
    reading.started = reading.ended - 10s;
    reading.result = trv4::RunResult::Completed;
    for (int archive = 0; archive < trv4::kArchiveCount; ++archive) {
        const auto n = static_cast<std::size_t>(archive);
        const trv4::sim::ArchiveData data = trv4::sim::GenerateArchive(
            archive, kHeld[n], kFirstSeed + static_cast<std::uint32_t>(i), abnormalShare,
            fleet.archiveEnd);
        trv4::StoredArchive& stored = reading.archives.emplace_back();
        stored.archive = archive;
        for (const auto& name : data.header) stored.names.push_back(trv4::Cp1251ToUtf8(name));
        for (const auto& unit : data.units) stored.units.push_back(trv4::Cp1251ToUtf8(unit));
        for (std::size_t r = 0; r < kKept[n]; ++r) {
            trv4::StoredRecord& record = stored.records.emplace_back();
            record.fields = data.records[r];
            record.time = trv4::RecordTimeKey(record.fields, archive);
            record.number = trv4::RecordNumberKey(record.fields, archive);
        }
        stored.announced = static_cast<int>(kKept[n]);
        stored.completeUpTo = stored.records.back().time;
    }
    return reading;
}

void PrimeStore(const Fleet& fleet) {
    trv4::SqliteStore store(fleet.primed.string());
    for (std::size_t i = 0; i < fleet.ids.size(); ++i) store.SaveReading(DayOldReading(fleet, i));
}

fs::path FreshStore(const Fleet& fleet, const std::string& name) {
    const fs::path store = fleet.folder / name;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(store.string() + suffix);
    fs::copy_file(fleet.primed, store);
    return store;
}

std::unique_ptr<Child> StartService(const Fleet& fleet, const Options& options,
                                    std::uint16_t& port) {
    auto service = std::make_unique<Child>(std::vector<std::string>{
        TRV4_POLL_PATH, "listen", "--jobs", std::to_string(options.jobs), fleet.list.string()});
    const auto listening = service->Err().WaitFor("listening on 127.0.0.1:", 30s);
    if (!listening) {
        std::fprintf(stderr, "trv4-poll listen did not start:\n%s", service->Err().Text().c_str());
        std::exit(2);
    }
    const std::string text = service->Err().Text();
    const std::size_t at = text.find("listening on 127.0.0.1:");
    port = static_cast<std::uint16_t>(std::atoi(text.c_str() + at + 23));
    return service;
}

std::vector<std::string> SimArgs(const Fleet& fleet, const Options& options, std::uint16_t port) {
    std::vector<std::string> args{TRV4_SIM_PATH,
                                  "--call-in",
                                  "127.0.0.1:" + std::to_string(port),
                                  "--speed",
                                  std::to_string(kSpeed),
                                  "--delay",
                                  std::to_string(kTurnaroundMs),
                                  "--segment",
                                  std::to_string(options.segment),
                                  "--records",
                                  "48,3,2,2",
                                  "--archive-end",
                                  fleet.archiveEnd};
    if (options.tls) {
        const auto file = [&fleet](const char* name) { return (fleet.folder / name).string(); };
        args.insert(args.end(), {"--tls-ca", file("ca.crt"), "--tls-cert", file("client.crt"),
                                 "--tls-key", file("client.key")});
    }
    return args;
}

std::string SummaryStart(std::size_t i) {
    return std::to_string(kFirstSerial + static_cast<int>(i)) + " call-in://";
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
        Child sim(args);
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

// The first value of a query, as a number.
long long QueryNumber(const fs::path& store, const std::string& sql) {
    sqlite3* db = nullptr;
    long long value = -1;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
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

// Strangers flood the port while the meters call in: how soon each is read, how the service's
// memory grows, and what it tells on standard error.
int Flood(const Fleet& fleet, const Options& options) {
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
        Child warmUp(simArgs(5000));
        const auto warmUntil = Clock::now() + 120s;
        while (Clock::now() < warmUntil && !service->Out().NthHolding(" call-in://", meters))
            std::this_thread::sleep_for(100ms);
        warmUp.Stop();
    }
    std::this_thread::sleep_for(2s);
    const long rssStartKb = StatusKb(service->Pid(), "VmRSS");
    const auto t0 = Clock::now();
    trv4::bench::StrangerFlood flood(port, options.floodRate, options.floodSeconds, kFloodSources);
    std::this_thread::sleep_for(1s);  // the flood under way before the first call
    Child sim(simArgs(options.floodSeconds * 750));
    long rssPeakKb = rssStartKb;
    long rssHalfKb = 0;
    const auto floodEnd = t0 + std::chrono::seconds(options.floodSeconds);
    const auto giveUp = floodEnd + 30s;
    while (Clock::now() < giveUp &&
           (!flood.Done() || !service->Out().NthHolding(" call-in://", 2 * meters))) {
        std::this_thread::sleep_for(100ms);
        const long rss = StatusKb(service->Pid(), "VmRSS");
        rssPeakKb = std::max(rssPeakKb, rss);
        if (rssHalfKb == 0 && Clock::now() >= t0 + std::chrono::seconds(options.floodSeconds) / 2)
            rssHalfKb = rss;
    }
    const long rssEndKb = StatusKb(service->Pid(), "VmRSS");
    const double floodWall = Seconds(Clock::now() - t0);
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
    const auto primeStart = Clock::now();
    PrimeStore(fleet);
    std::printf("store primed with a day-old reading of each meter in %.1f s\n",
                Seconds(Clock::now() - primeStart));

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
    std::vector<std::unique_ptr<Child>> sims;
    for (const SimGroup& group : fleet.sims) {
        std::vector<std::string> args = SimArgs(fleet, options, port);
        const auto seed = kFirstSeed + static_cast<std::uint32_t>(group.first);
        args.insert(args.end(),
                    {"--id", group.pattern, "--count", std::to_string(group.count), "--ramp",
                     std::to_string(options.rampMs), "--seed", std::to_string(seed)});
        sims.push_back(std::make_unique<Child>(args));
    }
    const Clock::time_point t0 = sims.front()->Started();

    const std::size_t rounds = (meters + static_cast<std::size_t>(options.jobs) - 1) /
                               static_cast<std::size_t>(options.jobs);
    const double readGoal = kReadGoal * alone * static_cast<double>(rounds);
    const auto giveUp = t0 + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(3 * readGoal + 60));
    std::optional<Clock::time_point> connected, identified, stored;
    long rssConnectedKb = 0;
    long threadsPeak = 0;
    while (!stored && Clock::now() < giveUp) {
        std::this_thread::sleep_for(50ms);
        threadsPeak = std::max(threadsPeak, StatusKb(service->Pid(), "Threads"));
        if (!connected && EstablishedOn(port) >= meters) connected = Clock::now();
        if (!identified) {
            identified = service->Err().NthHolding("\" called in, meter ", meters);
            if (identified) rssConnectedKb = StatusKb(service->Pid(), "VmRSS");
        }
        stored = service->Out().NthHolding(" call-in://", meters);
    }
    const long hwmKb = StatusKb(service->Pid(), "VmHWM");
    const std::size_t completed = service->Out().CountHolding(": completed;");
    const ChildEnd serviceEnd = service->Stop();
    const double wall = Seconds(Clock::now() - t0);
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

    const auto since = [&](const std::optional<Clock::time_point>& at) {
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
        "simulator (%zu processes): processor %.1f s (%.1f ms per meter, %.0f %% of one "
        "processor over %.0f s), peak resident %ld MB\n",
        sims.size(), simEnd.cpuSeconds, 1000 * simEnd.cpuSeconds / static_cast<double>(meters),
        100 * simEnd.cpuSeconds / wall, wall, simEnd.maxRssKb / 1024);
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
