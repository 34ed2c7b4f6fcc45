#include "poll/Trv4Poll.h"

#include <ctime>
#include <iostream>

#include "cli/CommandLine.h"
#include "cli/Terminal.h"
#include "output/CsvFile.h"
#include "poll/MeterList.h"
#include "poll/MeterPoll.h"
#include "poll/PollCommandLine.h"
#include "poll/PollSummary.h"
#include "protocol/ExchangeEngine.h"
#include "reading/ArchiveCsvRows.h"
#include "store/SqliteStore.h"

#ifndef TRV4_VERSION
#define TRV4_VERSION "unknown"
#endif

namespace trv4::poll {
namespace {

int CurrentYear() {
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    return local != nullptr ? local->tm_year + 1900 : 0;
}

std::string StorePath(const PollOptions& options) {
    if (options.store) return *options.store;
    return LoadMeterList(options.list, CurrentYear()).store;
}

int Export(const PollOptions& options) {
    try {
        SqliteStore store(StorePath(options));
        const StoredArchive stored =
            store.ArchiveRecords(options.serialNumber, options.archive, options.from, options.to);
        if (stored.records.empty()) {
            std::cerr << "trv4-poll: the store holds no such records of meter "
                      << options.serialNumber << "\n";
            return kExitSomeFailed;
        }
        ArchiveTable table;
        table.archive = stored.archive;
        table.names = stored.names;
        table.units = stored.units;
        for (const StoredRecord& record : stored.records) table.records.push_back(record.fields);
        const auto rows = ArchiveCsvRows(table, StatusTables{});
        if (options.output) {
            WriteCsvFile(*options.output, rows);
        } else {
            std::cout << CsvText(rows) << std::flush;
        }
        return kExitAllCompleted;
    } catch (const MeterListError& error) {
        std::cerr << "trv4-poll: " << error.what() << "\n";
        return kExitBadList;
    } catch (const std::exception& error) {
        std::cerr << "trv4-poll: " << error.what() << "\n";
        return kExitSomeFailed;
    }
}

// The progress line of a terminal: the meter, what it reads, records of count.
class ProgressLine {
public:
    explicit ProgressLine(bool shown) : shown_(shown) {}
    void Show(const MeterEntry& meter, const std::string& what, int read, int total) {
        if (!shown_) return;
        std::string line = std::to_string(meter.serialNumber) + " " + meter.port + ": " + what;
        if (total > 0) line += " " + std::to_string(read) + " of " + std::to_string(total);
        std::cerr << "\r" << line << "\x1b[K" << std::flush;
    }
    void Clear() {
        if (shown_) std::cerr << "\r\x1b[K" << std::flush;
    }

private:
    bool shown_;
};

int Poll(const PollOptions& options) {
    MeterList list;
    std::unique_ptr<SqliteStore> store;
    try {
        list = LoadMeterList(options.list, CurrentYear());
        if (options.store) list.store = *options.store;
        if (options.jobs) list.jobs = *options.jobs;
        store = std::make_unique<SqliteStore>(list.store);
    } catch (const std::exception& error) {
        std::cerr << "trv4-poll: " << error.what() << "\n";
        return kExitBadList;
    }

    cli::InstallStopSignals(StopRequested);
    PollSettings settings{list.resultFolder, list.csv, options.firstDays};
    ProgressLine progressLine(!options.quiet && cli::IsTerminal(cli::StandardStream::Error));
    std::vector<MeterOutcome> outcomes;
    bool stopped = false;
    for (const MeterEntry& meter : list.meters) {
        MeterOutcome outcome;
        if (cli::StopSignalled()) {
            outcome.result = RunResult::Stopped;
            outcome.notRead = "stopped before its turn";
        } else {
            try {
                outcome = PollMeter(meter, settings, *store,
                                    [&](const std::string& what, int read, int total) {
                                        progressLine.Show(meter, what, read, total);
                                    });
            } catch (const std::exception& error) {
                outcome.result = RunResult::Failed;
                outcome.storeError = error.what();
            }
            progressLine.Clear();
        }
        stopped = stopped || outcome.result == RunResult::Stopped;
        std::cout << SummaryLine(meter, outcome) << "\n" << std::flush;
        outcomes.push_back(std::move(outcome));
    }
    std::cout << TotalsLine(outcomes) << "\n" << std::flush;
    if (stopped) return kExitStopped;
    for (const MeterOutcome& outcome : outcomes)
        if (!Completed(outcome)) return kExitSomeFailed;
    return kExitAllCompleted;
}

}  // namespace

int Trv4PollMain(int argc, const char* const* argv) {
    PollOptions options;
    try {
        options = ParsePollCommandLine(argc, argv);
    } catch (const cli::UsageError& error) {
        std::cerr << "trv4-poll: " << error.what() << "\n"
                  << PollUsageText() << "Try 'trv4-poll --help' for more.\n";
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
        case PollMode::Poll:
            break;
    }
    return Poll(options);
}

}  // namespace trv4::poll
