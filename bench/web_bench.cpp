// The web console over a large store: 10,000 meters (by default) with 31 days of hourly and
// daily records, current data, runs and calls, in SQLite and in PostgreSQL (a cluster of the
// bench's own on a loopback port). The real `trv4-poll web` serves each store on 127.0.0.1;
// the bench logs in and asks each page over and over, timing it by the server's own
// Server-Timing header (app;dur=...), and reads the server's peak resident memory (VmHWM) at
// the end. Goals: the fleet page under 300 ms, the heat map under 500 ms, a meter's page under
// 100 ms (each the median of the repeated requests), VmHWM under 200 MB. Exits 1 when a goal is
// missed, 2 when the bench itself cannot run.
//
//     build/bench/web_bench [--meters 10000] [--days 31] [--requests 10] [--store both]

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchArguments.h"
#include "ChildProcess.h"
#include "WebBenchStore.h"
#include "common/LoopbackServer.h"
#include "common/PostgresServer.h"
#include "common/TempFolder.h"

namespace {

using namespace trv4;
using namespace trv4::bench;
namespace fs = std::filesystem;

// RunServer pastes both values into the login form as they stand, so they may hold only characters
// that form encoding leaves alone: a & or + in the password would need escaping there first.
constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-password-1";

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Replaces what the file held and leaves it readable and writable by its owner only. The stream is
// flushed before the test because a short text may still sit in its buffer, where a full disk
// would go unnoticed. The exception ends up in main, which exits with 2.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A figure of /proc/PID/status in kB ("VmHWM"); 0 when not there.
long StatusKb(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The search text includes the colon, so a key that is only the beginning of a longer one
        // does not match. For "VmHWM:   51200 kB" the number is read from just after the colon:
        // atol skips the blanks and stops at " kB", giving 51200.
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    }
    return 0;
}

// The program with its standard streams from and into files.
StartedChild Start(std::vector<std::string> args, const fs::path& in, const fs::path& out,
                   const fs::path& err) {
    // The child performs these actions in the order added, before the program starts: descriptor 0
    // is opened for reading, 1 and 2 are emptied or created. The list has to exist until
    // StartChild returns, and is released only then.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const StartedChild child = StartChild(std::move(args), &actions);
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// One page and what it must answer within (ms, the median of the repeated requests).
struct Page {
    std::string name;
    std::string path;
    double goalMs;
};

// What Measure found for one page. The first request is kept apart in firstMs and counts in
// neither the medians nor the worst. When failure is set the times are incomplete and Report
// prints the failure instead of them.
struct PageFigures {
    Page page;
    double firstMs = 0;
    double medianMs = 0;
    double worstMs = 0;
    double clientMs = 0;  // the client's median, the transfer over loopback included
    std::size_t bytes = 0;
    std::string failure;  // a request that did not answer 200 with a Server-Timing
};

// Takes the number after the first "dur=": "app;dur=12.5" gives 12.5, strtod stopping at whatever
// follows. A header that is missing or has no such part gives -1, which Measure tells from a real
// time by its sign. The result must hold a response, since it is dereferenced without a test.
double ServerTimingMs(const httplib::Result& result) {
    const std::string header = result->get_header_value("Server-Timing");
    const auto dur = header.find("dur=");
    if (dur == std::string::npos) return -1;
    return std::strtod(header.c_str() + dur + 4, nullptr);
}

// Asks the page requests + 1 times, one after the other: 11 times for --requests 10, of which ten
// are sorted. The first request that fails ends the page, with the reason in failure. requests
// must be at least 1, which main's range check sees to; with 0 the sorted lists would be empty and
// back() would have nothing to return.
PageFigures Measure(httplib::Client& client, const httplib::Headers& session, const Page& page,
                    int requests) {
    PageFigures figures;
    figures.page = page;
    std::vector<double> server;
    std::vector<double> wall;
    for (int i = 0; i <= requests; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const httplib::Result result = client.Get(page.path, session);
        const double clientMs = SecondsSince(start) * 1000;
        // No HTTP response at all, such as a refused connection or a time-out. This has to be
        // tested before ServerTimingMs and the status, which both read the response.
        if (!result) {
            figures.failure = "no answer (" + httplib::to_string(result.error()) + ")";
            return figures;
        }
        const double ms = ServerTimingMs(result);
        if (result->status != 200 || ms < 0) {
            figures.failure =
                "status " + std::to_string(result->status) + (ms < 0 ? ", no Server-Timing" : "");
            return figures;
        }
        figures.bytes = result->body.size();
        if (i == 0) {
            figures.firstMs = ms;  // cold: the store's pages not in the server's cache yet
            continue;
        }
        server.push_back(ms);
        wall.push_back(clientMs);
    }
    std::sort(server.begin(), server.end());
    std::sort(wall.begin(), wall.end());
    // With an even count this is the upper of the two middle values: for ten requests it is index
    // 5, the sixth smallest. The server's and the client's times are sorted apart, so the two
    // medians may come from different requests.
    figures.medianMs = server[server.size() / 2];
    figures.worstMs = server.back();
    figures.clientMs = wall[wall.size() / 2];
    return figures;
}

// What one store's run gives, filled by RunSqlite or RunPostgres and, from startSeconds on, by
// RunServer. A failure set there means that the pages were not measured, and makes Report return
// false.
struct StoreFigures {
    std::string name;
    double fillSeconds = 0;
    double storeMb = 0;
    double startSeconds = 0;
    std::vector<PageFigures> pages;
    long hwmKb = 0;
    std::string failure;
};

struct Options {
    int meters = 10000;
    int days = 31;
    int requests = 10;
    std::string stores = "both";
    std::string poll = TRV4_POLL_PATH;
    std::string keep;  // the SQLite store, its list and users file made and left here
    int hold = 0;      // seconds the PostgreSQL cluster stays up after the requests
};

std::vector<Page> Pages(const Options& options, const LocalHours& clock) {
    // Rounds up at 200 meters a page: 10000 meters give page 50, 10001 give page 51.
    const int lastPage = (options.meters + 199) / 200;
    // Dividing and multiplying by kMeterKinds rounds half the count down to a multiple of it, and
    // the 2 then picks the same place in that group of kinds whatever --meters is. With the
    // smallest count allowed, kMeterKinds itself, the multiple is 0 and the meter is number 2.
    const int middle = options.meters / 2 / kMeterKinds * kMeterKinds + 2;  // a dial-up meter
    return {
        {"fleet, first page", "/", 300},
        {"fleet, last page", "/?page=" + std::to_string(lastPage), 300},
        {"fleet, search", "/?q=" + std::to_string(middle / 10), 300},
        {"fleet, lagging 24 h", "/?lag=24", 300},
        {"heat map", "/completeness", 500},
        {"meter", "/meter/" + std::to_string(middle), 100},
        {"meter, a day", "/meter/" + std::to_string(middle) + "?day=" + clock.Day(10), 100},
    };
}

// Serves the store on a free port of 127.0.0.1, logs in, times every page, and stops it.
void RunServer(const Options& options, const fs::path& folder, const std::string& store,
               const LocalHours& clock, StoreFigures& figures) {
    const fs::path list = folder / "meters.toml";
    WriteFile(list, MeterList(store, options.meters));
    const fs::path password = folder / "password";
    WriteFile(password, std::string(kPassword) + "\n");
    // The new user's password comes from the file as standard input. This run has to end well
    // before the server is started and logged in to; if it does not, its error output becomes the
    // failure text.
    const StartedChild addUser = Start({options.poll, "web", list.string(), "--add-user", kUser},
                                       password, folder / "add-user.out", folder / "add-user.err");
    if (const ChildEnd end = WaitForChild(addUser); end.status != 0) {
        figures.failure = "--add-user ended with " + std::to_string(end.status) + ": " +
                          ReadFile(folder / "add-user.err");
        return;
    }
    const int port = trv4::test::ClosedLoopbackPort();
    // Taken before the process is started, so startSeconds covers the launch as well as the
    // server's own preparation.
    const auto started = std::chrono::steady_clock::now();
    const StartedChild server =
        Start({options.poll, "web", list.string(), "--listen", "127.0.0.1:" + std::to_string(port)},
              "/dev/null", folder / "web.out", folder / "web.err");
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::seconds(2));
    // Long enough for a page far over its goal to be measured and reported as missed, rather than
    // to fail as unanswered.
    client.set_read_timeout(std::chrono::seconds(120));
    bool up = false;
    while (!up && SecondsSince(started) < 120) {
        if (::waitpid(server.pid, nullptr, WNOHANG) == server.pid) break;
        // Whatever status /login answers with counts as up; only the lack of a response does not.
        // The 50 ms pause between tries also limits how finely startSeconds can tell two starts
        // apart.
        up = static_cast<bool>(client.Get("/login"));
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    figures.startSeconds = SecondsSince(started);
    // The way the server is ended on each return from here on. A new return path has to call it
    // too, or the server goes on running with its files in a folder the caller may delete.
    auto stop = [&] {
        ::kill(server.pid, SIGTERM);
        WaitForChild(server);
    };
    if (!up) {
        figures.failure = "trv4-poll web did not answer: " + ReadFile(folder / "web.err");
        stop();
        return;
    }
    // A login that succeeds answers 303 with the session cookie. The client does not follow
    // redirects by default, and must not here: the page behind the redirect would hide both the
    // status and the Set-Cookie header.
    const httplib::Result login =
        client.Post("/login", std::string("user=") + kUser + "&password=" + kPassword + "&next=/",
                    "application/x-www-form-urlencoded");
    const std::string cookie = login ? login->get_header_value("Set-Cookie") : "";
    const auto at = cookie.find("trv4_session=");
    if (!login || login->status != 303 || at == std::string::npos) {
        figures.failure = "the login was refused (" +
                          (login ? std::to_string(login->status) : std::string("no answer")) + ")";
        stop();
        return;
    }
    // Cuts the attributes off: "trv4_session=abc; Path=/" becomes "trv4_session=abc". With no
    // semicolon, find gives npos and substr takes the rest of the text.
    const httplib::Headers session{{"Cookie", cookie.substr(at, cookie.find(';', at) - at)}};
    // A page that fails is stored with its reason and the next one is still asked. The pages go
    // one at a time over one client, so no request competes with another of the bench.
    for (const Page& page : Pages(options, clock))
        figures.pages.push_back(Measure(client, session, page, options.requests));
    // Read while the server still runs, because the memory lines of /proc/PID/status are gone once
    // the process has ended. Coming after the pages, the peak includes the work they caused.
    figures.hwmKb = StatusKb(server.pid, "VmHWM");
    stop();
}

// Counts all regular files below the folder, so what SQLite keeps beside the database is included.
// A MB is 1048576 bytes here, the unit RunPostgres asks the database for.
double FolderMb(const fs::path& folder) {
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::error_code ignored;
        if (entry.is_regular_file(ignored)) bytes += entry.file_size(ignored);
    }
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

StoreFigures RunSqlite(const Options& options, const LocalHours& clock) {
    StoreFigures figures;
    figures.name = "SQLite";
    // Made even with --keep, when it stays empty. It has to be declared in this scope, as it holds
    // the store until RunServer has stopped the server.
    trv4::test::TempFolder temporary("trv4-web-bench");
    const fs::path folder = options.keep.empty() ? temporary.path() : fs::path(options.keep);
    fs::create_directories(folder);
    const fs::path path = folder / "readings.sqlite";
    // A folder given with --keep may hold the store of an earlier run, and this one is filled from
    // nothing. A file that is not there is no error.
    fs::remove(path);
    const auto start = std::chrono::steady_clock::now();
    SaveTemplates(path.string(), options.meters, options.days, clock);
    CopySqlite(path.string(), options.meters);
    figures.fillSeconds = SecondsSince(start);
    figures.storeMb = FolderMb(folder);
    RunServer(options, folder, path.string(), clock, figures);
    return figures;
}

StoreFigures RunPostgres(const Options& options, const LocalHours& clock) {
    StoreFigures figures;
    figures.name = "PostgreSQL";
    // The cluster lasts as long as this object, so serving and the --hold wait both have to happen
    // before the function returns.
    trv4::test::PostgresServer server;
    const std::string database = server.CreateDatabase();
    ::setenv("PGPASSWORD", trv4::test::PostgresServer::kAdminPassword, 1);
    const auto start = std::chrono::steady_clock::now();
    SaveTemplates(server.Url(database), options.meters, options.days, clock);
    // The string carries no password: libpq takes it from PGPASSWORD, which is set before the
    // first connection made here.
    CopyPostgres("host=127.0.0.1 port=" + std::to_string(server.Port()) + " dbname=" + database +
                     " user=" + trv4::test::PostgresServer::kAdmin,
                 options.meters);
    figures.fillSeconds = SecondsSince(start);
    figures.storeMb = std::atof(
        server.Query("SELECT pg_database_size(current_database()) / 1048576.0", database).c_str());
    // Holds only the list, the password and the output files; the readings themselves are in the
    // cluster.
    trv4::test::TempFolder folder("trv4-web-bench");
    RunServer(options, folder.path(), server.Url(database), clock, figures);
    if (options.hold > 0) {
        // For EXPLAIN ANALYZE of the server's queries by hand.
        std::printf("PostgreSQL kept for %d s: psql '%s'\n", options.hold,
                    server.Url(database).c_str());
        // Standard output may be a pipe or a file and then fully buffered; without the flush the
        // psql line would appear only after the wait it is meant for.
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(options.hold));
    }
    return figures;
}

// The figures against the goals; false when one is missed.
bool Report(const StoreFigures& figures) {
    std::printf("\n%s: store made in %.1f s (%.0f MB), server answering %.2f s after its start\n",
                figures.name.c_str(), figures.fillSeconds, figures.storeMb, figures.startSeconds);
    if (!figures.failure.empty()) {
        std::printf("  FAILED: %s\n", figures.failure.c_str());
        return false;
    }
    bool met = true;
    std::printf("  %-22s %9s %9s %9s %9s %10s %8s  %s\n", "page", "first", "median", "worst",
                "client", "bytes", "goal", "");
    for (const PageFigures& page : figures.pages) {
        // A page without figures counts as a missed goal, but the rest of the table is still
        // printed.
        if (!page.failure.empty()) {
            std::printf("  %-22s FAILED: %s\n", page.page.name.c_str(), page.failure.c_str());
            met = false;
            continue;
        }
        const bool ok = page.medianMs < page.page.goalMs;
        met = met && ok;
        std::printf("  %-22s %6.1f ms %6.1f ms %6.1f ms %6.1f ms %10zu < %3.0f ms  %s\n",
                    page.page.name.c_str(), page.firstMs, page.medianMs, page.worstMs,
                    page.clientMs, page.bytes, page.page.goalMs, ok ? "met" : "MISSED");
    }
    const double hwmMb = static_cast<double>(figures.hwmKb) / 1024.0;
    // StatusKb gives 0 when it finds no figure, and that must not pass as a peak under the goal.
    const bool memoryOk = figures.hwmKb > 0 && hwmMb < 200;
    std::printf("  server's peak resident memory (VmHWM): %.1f MB < 200 MB  %s\n", hwmMb,
                memoryOk ? "met" : "MISSED");
    return met && memoryOk;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app("The web console's pages over a large store, in SQLite and PostgreSQL",
                 "web_bench");
    app.add_option("--meters", options.meters, "meters in the store")
        ->check(CLI::Range(kMeterKinds, 100000))
        ->capture_default_str();
    app.add_option("--days", options.days, "days of records each")
        ->check(CLI::Range(2, 400))
        ->capture_default_str();
    app.add_option("--requests", options.requests, "requests of each page, after a first one")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    app.add_option("--store", options.stores, "the stores to serve")
        ->check(CLI::IsMember({"both", "sqlite", "postgresql"}))
        ->capture_default_str();
    app.add_option("--keep", options.keep,
                   "a folder to make the SQLite store, its list and users file in, and leave");
    app.add_option("--hold", options.hold,
                   "seconds the PostgreSQL cluster stays up after the requests, for psql")
        ->check(CLI::Range(0, 86400));
    app.add_option("--poll", options.poll, "the trv4-poll program")->capture_default_str();
    if (const auto exit = ExitForArguments(app, argc, argv)) return *exit;

    // One clock for both stores, so that SQLite and PostgreSQL are filled and asked for the same
    // hours even if the first run takes long.
    const LocalHours clock;
    std::printf(
        "%d meters, %d days of hourly and daily records each; each page asked %d times "
        "after a first time\n",
        options.meters, options.days, options.requests);
    bool met = true;
    try {
        // Report stands before && so that it runs whatever met already is; the other way round, a
        // miss in SQLite would keep the PostgreSQL figures from being printed. An exception from
        // the first store does skip the second.
        if (options.stores != "postgresql") met = Report(RunSqlite(options, clock)) && met;
        if (options.stores != "sqlite") met = Report(RunPostgres(options, clock)) && met;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "web_bench: %s\n", error.what());
        return 2;
    }
    std::printf("\n%s\n", met ? "Every goal met." : "A goal was missed.");
    return met ? 0 : 1;
}
