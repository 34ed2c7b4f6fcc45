/*
 * Runs the trv4-poll command: the command line is parsed, one mode is chosen, and its result
 * becomes the process's exit code. Export and MendMark need only the store, which may be named
 * directly or taken from the meter list. Poll loads the list, prepares the store and the
 * publishing, and then has PollAll spread modems and ports over worker threads. Outcomes sit at
 * the same index as their meters in the list, which is what lets threads fill them in and Poll
 * print them in the list's order. Setup has to succeed before the stop signals are installed and
 * any meter is read.
 */
#include "poll/Trv4Poll.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/CommandLine.h"
#include "cli/Terminal.h"
#include "output/CsvFile.h"
#include "platform/LocalTime.h"
#include "poll/ArchiveExport.h"
#include "poll/CallInService.h"
#include "poll/CallInStatusCommand.h"
#include "poll/DialPool.h"
#include "poll/MeterList.h"
#include "poll/MeterPoll.h"
#include "poll/PollBackends.h"
#include "poll/PollCommandLine.h"
#include "poll/PollSummary.h"
#include "poll/PortGroups.h"
#include "poll/ProgressBoard.h"
#include "poll/StartFailure.h"
#include "records/ArchiveKinds.h"

#ifndef TRV4_VERSION
// Used when the build does not define a version.
#define TRV4_VERSION "unknown"
#endif

namespace trv4::poll {
namespace {

// A store given on the command line wins, and the list is then not even loaded, so export and mark
// work without one. Either path may throw; the callers run this inside ExitIfFails.
std::string StorePath(const PollOptions& options) {
    if (options.store) {
        CheckStoreAddress(*options.store);  // a malformed address is a bad argument
        return *options.store;
    }
    return LoadMeterList(options.list, CurrentYear()).store;
}

int Export(const PollOptions& options) {
    std::unique_ptr<ReadingStore> store;
    // Failures up to the opening of the store get their exit code from ExitIfFails; later ones are
    // caught below and give kExitSomeFailed.
    if (const auto failed = ExitIfFails([&] { store = OpenStore(StorePath(options)); }))
        return *failed;
    try {
        const StoredArchive stored =
            store->ArchiveRecords(options.serialNumber, options.archive, options.from, options.to);
        // Finding nothing counts as a failure and is told before any output, so no CSV without
        // records is written.
        if (stored.records.empty()) {
            std::cerr << "trv4-poll: the store holds no such records of meter "
                      << options.serialNumber << "\n";
            return kExitSomeFailed;
        }
        const auto rows = ExportCsvRows(stored);
        if (options.output) {
            WriteCsvFile(*options.output, rows);
        } else {
            std::cout << CsvText(rows) << std::flush;
        }
        return kExitAllCompleted;
    } catch (const std::exception& error) {
        std::cerr << "trv4-poll: " << error.what() << "\n";
        return kExitSomeFailed;
    }
}

// Sets or forgets one archive's mark, telling what it was and what it is.
int MendMark(const PollOptions& options) {
    std::unique_ptr<ReadingStore> store;
    if (const auto failed = ExitIfFails([&] { store = OpenStore(StorePath(options)); }))
        return *failed;
    try {
        // Read before the change, since the old value is needed for the message and is gone
        // afterwards.
        const std::optional<std::string> was =
            store->CompleteUpTo(options.serialNumber, options.archive);
        // An empty markTo removes the mark. False means the meter is unknown to the store, and
        // nothing is then reported as changed.
        if (!store->SetCompleteUpTo(options.serialNumber, options.archive, options.markTo)) {
            std::cerr << "trv4-poll: the store holds no meter " << options.serialNumber << "\n";
            return kExitSomeFailed;
        }
        const auto shown = [](const std::optional<std::string>& mark) {
            return mark ? *mark : std::string("none");
        };
        std::cout << options.serialNumber << " " << ArchiveWord(options.archive)
                  << ": complete up to " << shown(was) << " -> " << shown(options.markTo) << "\n"
                  << std::flush;
        return kExitAllCompleted;
    } catch (const std::exception& error) {
        std::cerr << "trv4-poll: " << error.what() << "\n";
        return kExitSomeFailed;
    }
}

// Meters that share a port are read one after another; ports are read at once, each by a
// thread of its own with its own store connection, up to jobs threads. The modems that call
// dial-up meters are ports too, taken first, since their calls take longest. Each meter's
// reading is published (when the list names a broker) after it is stored. What went wrong
// with a modem goes to problems.
std::vector<MeterOutcome> PollAll(const MeterList& list, const PollSettings& settings,
                                  ProgressBoard& board, RunPublishing* publishing,
                                  std::vector<std::string>& problems) {
    // Given its full size before any thread starts, and not resized after. Each index belongs to
    // one unit of work at a time, so the threads write their outcomes without a lock.
    std::vector<MeterOutcome> outcomes(list.meters.size());
    DialPool pool(list, settings, outcomes, [] { return cli::StopSignalled(); });
    // The meters on a line of their own, grouped by port: indexes into list.meters.
    std::vector<std::size_t> direct;
    std::vector<MeterEntry> directMeters;
    for (std::size_t i = 0; i < list.meters.size(); ++i) {
        if (!list.meters[i].dial.empty()) continue;
        direct.push_back(i);
        directMeters.push_back(list.meters[i]);
    }
    // GroupByPort answers with positions in directMeters, which are turned back into positions in
    // the list. If meter 1 of 0, 1, 2 is dialled and the others share a port, direct is {0, 2} and
    // the group {0, 1} becomes {0, 2}; left as it was, it would point at the dialled meter.
    auto groups = GroupByPort(directMeters);
    for (auto& group : groups)
        for (std::size_t& index : group) index = direct[index];

    // Units are numbered with the modems first. With 2 modems and 3 port groups, units 0 and 1 are
    // modems and unit 3 is groups[1].
    const std::size_t units = pool.Modems() + groups.size();
    std::mutex queueMutex;
    std::size_t nextUnit = 0;
    // The body of every worker: it takes units until none is left. slot is the thread's line on
    // the board, not the number of a unit.
    const auto work = [&](std::size_t slot) {
        std::unique_ptr<ReadingStore> store;
        const auto ownStore = [&]() -> ReadingStore& {
            // Opened at the first need and kept for the thread's later units. If opening throws,
            // store stays empty and the next meter tries again.
            if (!store) store = OpenStore(list.store);
            return *store;
        };
        // "1234 /dev/ttyUSB0: hourly 12 of 24" on this thread's line of the board.
        const auto showProgress = [&](const std::string& meter, const std::string& what, int read,
                                      int total) {
            std::string line = meter + ": " + what;
            if (total > 0) line += " " + std::to_string(read) + " of " + std::to_string(total);
            board.Set(slot, std::move(line));
        };
        const auto afterMeter = [&] {
            board.Clear(slot);
            // Called from several threads at once, so AfterMeter has to cope with that.
            if (publishing != nullptr) publishing->AfterMeter();
        };
        for (;;) {
            std::size_t unit = 0;
            {
                // The lock covers only the taking of a number; holding it during a reading would
                // make the ports wait for each other.
                std::lock_guard lock(queueMutex);
                if (nextUnit == units) break;
                unit = nextUnit++;
            }
            if (unit < pool.Modems()) {
                pool.Run(
                    unit, ownStore,
                    [&](const MeterEntry& meter, const std::string& modem, const std::string& what,
                        int read, int total) {
                        showProgress(std::to_string(meter.serialNumber) + " dial " + meter.dial +
                                         " via " + modem,
                                     what, read, total);
                    },
                    afterMeter);
                board.Clear(slot);
                continue;
            }
            for (const std::size_t index : groups[unit - pool.Modems()]) {
                const MeterEntry& meter = list.meters[index];
                MeterOutcome& outcome = outcomes[index];
                // Goes on through the group instead of leaving it, so that each meter not read
                // still gets an outcome for its summary line.
                if (cli::StopSignalled()) {
                    outcome.result = RunResult::Stopped;
                    outcome.notRead = "stopped before its turn";
                    continue;
                }
                // Keeps an exception with the meter it came from, so the rest of the group is
                // still read; one that left a worker thread would end the process. PollMeter
                // already catches a failed save, so what arrives here is, for example, a store
                // that could not be opened.
                try {
                    outcome = PollMeter(
                        meter, settings, ownStore(),
                        [&](const std::string& what, int read, int total) {
                            showProgress(std::to_string(meter.serialNumber) + " " + meter.port,
                                         what, read, total);
                        });
                } catch (const std::exception& error) {
                    outcome.result = RunResult::Failed;
                    outcome.storeError = error.what();
                }
                // Also after a failed meter, but not after one skipped because of a stop.
                afterMeter();
            }
        }
    };
    // No more threads than units, and at least one job: 8 jobs for 3 units make 3 threads, and 0
    // jobs count as 1. With no units the result is 0, and the call of work(0) below finds nothing
    // to do.
    const std::size_t threads =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(list.jobs, 1)), units);
    std::vector<std::thread> workers;
    for (std::size_t slot = 1; slot < threads; ++slot) workers.emplace_back(work, slot);
    // The calling thread works as slot 0, which is why the others are numbered from 1.
    work(0);
    // The outcomes and the pool's problems may be read only after every worker has ended.
    for (auto& worker : workers) worker.join();
    problems = pool.Problems();
    return outcomes;
}

int Poll(const PollOptions& options) {
    MeterList list;
    std::unique_ptr<RunPublishing> publishing;
    const auto notStarted = ExitIfFails([&] {
        list = LoadMeterList(options.list, CurrentYear());
        // Replaces the list's store before it is opened, so the workers, which open list.store,
        // use the same one.
        if (options.store) list.store = StorePath(options);
        if (options.jobs) list.jobs = *options.jobs;
        // A meter whose modem calls in, with no port to open, is read by trv4-poll listen.
        std::erase_if(list.meters, [](const MeterEntry& meter) {
            return meter.port.empty() && meter.dial.empty();
        });
        // The connection itself is dropped at once, as each worker opens its own. Doing this
        // before the threads start also spares them from preparing the schema at the same time.
        OpenStore(list.store);  // the schema made or upgraded before any reading
        publishing = PublishingFor(list);
    });
    if (notStarted) return *notStarted;

    // Each reading takes the signal from StopSignalled into its own exchange.
    static std::atomic<bool> stopSignal{false};
    // The flag is handed over by reference and is static, so it stays valid for the signal
    // handling after Poll has returned.
    cli::InstallStopSignals(stopSignal);
    const PollSettings settings{list.resultFolder, list.csv, options.firstDays};
    // One line per job is enough, since slots stay below the number of threads. The board is drawn
    // on standard error, and only on a terminal, so redirected output holds just the summary.
    ProgressBoard board(std::cerr, static_cast<std::size_t>(list.jobs), cli::TerminalColumns(),
                        !options.quiet && cli::IsTerminal(cli::StandardStream::Error));
    std::vector<std::string> problems;
    const std::vector<MeterOutcome> outcomes =
        PollAll(list, settings, board, publishing.get(), problems);
    // Cleared first, because the problems are written to the same stream.
    board.Erase();
    for (const std::string& problem : problems) std::cerr << problem << "\n";
    if (publishing) {
        publishing->AfterRun();
        publishing->TellProblems(std::cerr);
    }

    bool failed = false;
    // Both vectors have the same order and length: meters that only call in were removed before
    // PollAll made the outcomes.
    for (std::size_t i = 0; i < list.meters.size(); ++i) {
        std::cout << SummaryLine(list.meters[i], outcomes[i]) << "\n";
        failed = failed || !Completed(outcomes[i]);
    }
    std::cout << TotalsLine(outcomes) << "\n" << std::flush;
    // The signal itself, not a meter's outcome, says the run was stopped (one while publishing
    // after the last meter too).
    if (cli::StopSignalled()) return kExitStopped;
    return failed ? kExitSomeFailed : kExitAllCompleted;
}

}  // namespace

// web is passed in, so this code does not depend on the console; an empty one means the build has
// none, and web mode is then refused.
int Trv4PollMain(int argc, const char* const* argv, const WebCommand& web) {
    PollOptions options;
    try {
        options = ParsePollCommandLine(argc, argv);
    } catch (const cli::UsageError& error) {
        std::cerr << "trv4-poll: " << error.what() << "\n"
                  << PollUsageText() << "Try 'trv4-poll --help' for more.\n";
        // A wrong command line shares its exit code with the web mode missing from the build.
        return kExitBadList;
    }
    switch (options.mode) {
        case PollMode::Help:
            std::cout << options.helpText;
            return kExitAllCompleted;
        case PollMode::Version:
            std::cout << "trv4-poll " << TRV4_VERSION << "\n";
            return kExitAllCompleted;
        case PollMode::Export:
            return Export(options);
        case PollMode::Listen:
            return ListenForCalls(options);
        case PollMode::Status:
            return ShowCallInStatus(options);
        case PollMode::Mark:
            return MendMark(options);
        case PollMode::Web:
            if (!web) {
                std::cerr << "trv4-poll: the console is not part of this build\n";
                return kExitBadList;
            }
            return web(options);
        case PollMode::Poll:
            // Polling is the default mode and is run after the switch, so every path returns a
            // code.
            break;
    }
    return Poll(options);
}

}  // namespace trv4::poll
