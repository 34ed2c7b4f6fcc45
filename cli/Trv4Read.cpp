/*
 * Turns the arguments into one reading run, or a help, version or port query, and gives back an
 * exit status. For a reading, the options become a request and one object both starts the engine
 * and observes it, printing as the current data and the archives end. Results and file paths go to
 * standard output and error texts to standard error, so results can be piped on their own. A CSV
 * failure is only remembered during the run; the exit status is worked out from it and the
 * outcomes once the engine returns.
 */
#include "cli/Trv4Read.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/ConsoleObserver.h"
#include "cli/MeterFinder.h"
#include "cli/Terminal.h"
#include "output/ArchiveCsvRows.h"
#include "output/CsvFile.h"
#include "output/ResultFiles.h"
#include "platform/LocalTime.h"
#include "ports/PortList.h"
#include "protocol/ExchangeLog.h"
#include "protocol/Settings.h"
#include "reading/PortOpenFailure.h"
#include "reading/ReadingEngine.h"
#include "reading/StartCommand.h"
#include "records/CaptionTexts.h"

#ifndef TRV4_VERSION
#define TRV4_VERSION "unknown"
#endif

namespace trv4::cli {
namespace {

namespace fs = std::filesystem;

// A person at a terminal gets a prompt with hidden typing; redirected input is read as a plain
// line, so a script can supply the code.
std::optional<std::string> AskAccessCodeOnConsole() {
    if (IsTerminal(StandardStream::Input)) return ReadHiddenLine("Введите код доступа Code1: ");
    return ReadInputLine();
}

int ListPorts() {
    for (const std::string& port : SystemSerialPorts()) std::cout << port << "\n";
    return kExitCompleted;
}

int FindMeter() {
    const std::vector<std::string> ports = SystemSerialPorts();
    if (ports.empty()) {
        std::cerr << "No serial ports found.\n";
        return kExitFailed;
    }
    // A port that cannot be opened is reported without failing the search, and one that gives no
    // identification is passed over silently: a single meter found is enough for success.
    bool found = false;
    for (const PortProbe& probe : ProbePorts(ports)) {
        if (probe.openError) {
            std::cerr << PortOpenFailureText(probe.port, *probe.openError) << "\n";
        } else if (!probe.identification.empty()) {
            std::cout << probe.port << "\t" << probe.identification << "\n";
            found = true;
        }
    }
    return found ? kExitCompleted : kExitFailed;
}

// One reading run from the command line: the window's Start on the reading engine, its
// progress and failures on the console, its results printed as each reading ends.
class CommandLineReading : public ConsoleObserver {
public:
    // The options are kept by reference, so they must outlive this object. The base is built
    // before options_ is bound and therefore reads the parameter.
    explicit CommandLineReading(const Options& options)
        : ConsoleObserver({!options.quiet && IsTerminal(StandardStream::Error), TerminalColumns()},
                          std::cerr, AskAccessCodeOnConsole),
          options_(options),
          engine_(this) {}

    // Set by Ctrl+C and SIGTERM.
    std::atomic<bool>& StopFlag() { return engine_.StopFlag(); }

    int Run() {
        ReadingRequest request;
        request.port = options_.port;
        request.dial = options_.dial;
        request.meter = options_.meter;
        request.serialNumberText = options_.serialNumber;
        request.replyAllowanceMs = options_.replyAllowanceMs;
        // The option forces the check on; without it BlockCheckSetting decides.
        request.blockChecks =
            options_.verifyBlockCheck ? BlockCheckRule::Verified : BlockCheckSetting();
        // The window's Start clears the stop; here a stop that came just before stays.
        request.stop = StopSignalled;
        request.resultFolder = options_.dir;
        request.logFailed = [this](const std::string& text) { ReportLogFailure(text); };
        request.readCurrent = options_.what.IsCurrent();
        request.archives = options_.what.Archives();
        if (options_.from)
            request.period = {RangeOperand(*options_.from), RangeOperand(*options_.to)};
        return ExitStatus(engine_.Read(request));
    }

private:
    void CurrentDataRead(const CurrentDataReading& reading) override {
        ConsoleObserver::CurrentDataRead(reading);
        const ReadingOutcome outcome = OutcomeOf(reading.end);
        // A stopped reading still shows its values; after any other unfinished outcome only the
        // file paths are printed.
        if (outcome == ReadingOutcome::Completed || outcome == ReadingOutcome::Stopped) {
            const std::vector<std::string> captions(kCurrentDataCaptions.begin(),
                                                    kCurrentDataCaptions.end());
            const std::vector<std::string> values(reading.values.begin(), reading.values.end());
            // The value lines of the result file, between its heading and its reading date.
            const auto lines =
                CurrentDataLines(options_.meter.serialNumber, captions, values, std::string());
            // Skips the three lines before the values and prints one line per caption, which
            // leaves out what follows them: ten captions would print indexes 3 to 12.
            for (std::size_t i = 3; i < 3 + captions.size(); ++i) std::cout << lines[i] << "\n";
        }
        PrintFiles(reading.files);
    }

    void ArchiveRead(const ArchiveReading& reading) override {
        ConsoleObserver::ArchiveRead(reading);
        PrintFiles(reading.files);
        if (options_.csv) WriteCsv(reading);
    }

    static void PrintFiles(const std::vector<WrittenFile>& files) {
        for (const WrittenFile& file : files) std::cout << file.path << "\n";
        // Piped output is buffered, so without the flush a reader would see the paths late.
        std::cout << std::flush;
    }

    // Beside the archive's text file, under the same name; nothing when that file was not
    // written.
    void WriteCsv(const ArchiveReading& reading) {
        for (const WrittenFile& file : reading.files) {
            if (file.kind != ArchiveResultKind(reading.archive)) continue;
            fs::path path = file.path;
            path.replace_extension(".csv");
            // A failed CSV is reported and remembered instead of throwing into the engine, so it
            // does not cut the run short.
            try {
                WriteCsvFile(path.string(), ArchiveCsvRows(reading.table, engine_.Tables()));
                std::cout << path.string() << std::endl;
            } catch (const std::exception& error) {
                std::cerr << error.what() << "\n";
                csvFailed_ = true;
            }
            return;
        }
    }

    void ReportLogFailure(const std::string& text) {
        // Once: the same cause usually fails every later line too.
        if (logFailureShown_) return;
        logFailureShown_ = true;
        std::cerr << text << "\n";
    }

    // The order of the tests is the rank of the outcomes: a stop hides everything else, and an
    // unopened port outranks a failed reading. One completed and one incomplete archive give
    // kExitFailed; if the run was also stopped, kExitStopped.
    int ExitStatus(const ReadingRun& run) const {
        std::vector<ReadingOutcome> outcomes;
        if (run.current) outcomes.push_back(OutcomeOf(run.current->end));
        for (const ArchiveReading& reading : run.archives)
            outcomes.push_back(OutcomeOf(reading.end));
        const auto any = [&](ReadingOutcome wanted) {
            return std::find(outcomes.begin(), outcomes.end(), wanted) != outcomes.end();
        };
        if (run.stopped) return kExitStopped;
        if (any(ReadingOutcome::PortNotOpened)) return kExitPortNotOpened;
        if (any(ReadingOutcome::Failed) || any(ReadingOutcome::Incomplete) ||
            any(ReadingOutcome::TooManyRecords) || csvFailed_)
            return kExitFailed;
        return kExitCompleted;
    }

    const Options& options_;
    ReadingEngine engine_;
    bool logFailureShown_ = false;
    bool csvFailed_ = false;
};

}  // namespace

int Trv4ReadMain(int argc, const char* const* argv) {
    Options options;
    try {
        options = ParseCommandLine(argc, argv, CurrentYear());
    } catch (const UsageError& error) {
        std::cerr << "trv4-read: " << error.what() << "\n"
                  << UsageText() << "Try 'trv4-read --help' for more.\n";
        return kExitBadArguments;
    }

    switch (options.mode) {
        case Mode::Help:
            std::cout << options.helpText;
            return kExitCompleted;
        case Mode::Version:
            std::cout << "trv4-read " << TRV4_VERSION << "\n";
            return kExitCompleted;
        case Mode::ListPorts:
            return ListPorts();
        case Mode::FindMeter:
            return FindMeter();
        case Mode::Read:
            break;
    }

    CommandLineReading reading(options);
    // The flag lives inside the engine, so the object must exist first; installing before Run lets
    // a signal during the whole run count.
    InstallStopSignals(reading.StopFlag());
    return reading.Run();
}

}  // namespace trv4::cli
