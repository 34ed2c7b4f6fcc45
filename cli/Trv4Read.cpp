#include "cli/Trv4Read.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/ConsoleWindow.h"
#include "cli/MeterFinder.h"
#include "cli/QueuedLogFile.h"
#include "cli/Terminal.h"
#include "output/ArchiveCsvRows.h"
#include "output/CsvFile.h"
#include "output/ResultFiles.h"
#include "platform/LocalTime.h"
#include "ports/PortList.h"
#include "protocol/ExchangeLog.h"
#include "protocol/Settings.h"
#include "reading/PortOpenFailure.h"
#include "reading/ReadingProcedures.h"
#include "reading/StartCommand.h"
#include "records/CaptionTexts.h"

#ifndef TRV4_VERSION
#define TRV4_VERSION "unknown"
#endif

namespace trv4::cli {
namespace {

namespace fs = std::filesystem;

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

// One reading run from the command line: the window's Start with a console for a window.
class CommandLineReading {
public:
    explicit CommandLineReading(const Options& options)
        : options_(options),
          log_((fs::path(options.dir) / kLogFileName).string(),
               [this](const std::string& text) { ReportLogFailure(text); }),
          window_({options.serialNumber, options.port,
                   !options.quiet && IsTerminal(StandardStream::Error), TerminalColumns()},
                  std::cerr, &log_, AskAccessCodeOnConsole),
          procedures_(window_, context_) {
        context_.WorkingFolder = options.dir;
        context_.BreakAfterStop = true;
        context_.ReplyAllowanceMs = options.replyAllowanceMs;
        context_.Dial = options.dial;
        context_.Exchange.BlockChecks =
            options.verifyBlockCheck ? BlockCheckRule::Verified : BlockCheckSetting();
        // All four archives over one connection of a network port, or one call.
        context_.HoldPort = HoldsPortBetweenReadings(options.port, options.dial);
        // The log lines the receive thread posts are stored between the engine's actions.
        context_.Exchange.ProcessMessagesHook = [this] { log_.Flush(); };
        context_.Exchange.PumpMessagesDuringWait = false;
    }

    ~CommandLineReading() { log_.Flush(); }

    // Set by Ctrl+C and SIGTERM.
    std::atomic<bool>& StopFlag() { return context_.Exchange.StopRequested; }

    int Run() {
        // As the window does when it starts.
        MakeResultFolder(options_.dir);
        PrepareAccessCodes(context_, options_.meter);

        std::vector<ReadingOutcome> outcomes;
        if (options_.what == What::Current) {
            window_.SelectPage(0);
            StartFromStopSignal();
            outcomes.push_back(ReadCurrent());
        } else {
            window_.SelectPage(1);
            if (options_.from) {
                context_.RangeFrom = RangeOperand(*options_.from);
                context_.RangeTo = RangeOperand(*options_.to);
            }
            StartArchive();
            if (options_.what == What::All) {
                outcomes = ReadAllArchives(
                    StopFlag(),
                    [this](int k) {
                        if (k > 0) StartArchive();
                        window_.SelectArchive(k);
                    },
                    [this](int k) { return ReadArchive(k); });
            } else {
                const int archive =
                    static_cast<int>(options_.what) - static_cast<int>(What::Hourly);
                window_.SelectArchive(archive);
                outcomes.push_back(ReadArchive(archive));
            }
        }
        procedures_.ReleasePort();
        return ExitStatus(outcomes);
    }

private:
    // The window's Start clears the stop flag; here a stop that came just before stays.
    void StartFromStopSignal() { StopFlag() = StopSignalled(); }
    void StartArchive() {
        window_.StartArchive();
        StartFromStopSignal();
    }

    ReadingOutcome ReadCurrent() {
        const std::size_t before = context_.WrittenFiles.size();
        const ReadingOutcome outcome = procedures_.ReadCurrentData();
        EndOfReading();
        if (outcome == ReadingOutcome::Completed || outcome == ReadingOutcome::Stopped) {
            std::vector<std::string> captions, values;
            for (int row = 0; row < 7; ++row) {
                captions.push_back(kCurrentDataCaptions[static_cast<std::size_t>(row)]);
                values.push_back(context_.Result.values[static_cast<std::size_t>(row)]);
            }
            // The value lines of the result file, between its heading and its reading date.
            const auto lines =
                CurrentDataLines(options_.meter.serialNumber, captions, values, std::string());
            for (std::size_t i = 3; i < 3 + captions.size(); ++i) std::cout << lines[i] << "\n";
        }
        PrintFilesSince(before);
        return outcome;
    }

    ReadingOutcome ReadArchive(int archive) {
        const std::size_t before = context_.WrittenFiles.size();
        const ReadingOutcome outcome = procedures_.ReadArchive(archive);
        EndOfReading();
        PrintFilesSince(before);
        if (options_.csv) WriteCsv(archive, before);
        return outcome;
    }

    void EndOfReading() {
        log_.Flush();
        window_.ShowReadingEnd();
    }

    void PrintFilesSince(std::size_t first) {
        for (std::size_t i = first; i < context_.WrittenFiles.size(); ++i)
            std::cout << context_.WrittenFiles[i].path << "\n";
        std::cout << std::flush;
    }

    // Beside the archive's text file, under the same name; nothing when that file was not
    // written.
    void WriteCsv(int archive, std::size_t firstFile) {
        for (std::size_t i = firstFile; i < context_.WrittenFiles.size(); ++i) {
            if (context_.WrittenFiles[i].kind != ArchiveResultKind(archive)) continue;
            fs::path path = context_.WrittenFiles[i].path;
            path.replace_extension(".csv");
            try {
                WriteCsvFile(path.string(),
                             ArchiveCsvRows(context_.Result.archive.value_or(ArchiveTable{}),
                                            context_.Tables));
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

    int ExitStatus(const std::vector<ReadingOutcome>& outcomes) const {
        const auto any = [&](ReadingOutcome wanted) {
            return std::find(outcomes.begin(), outcomes.end(), wanted) != outcomes.end();
        };
        if (any(ReadingOutcome::Stopped)) return kExitStopped;
        if (any(ReadingOutcome::PortNotOpened)) return kExitPortNotOpened;
        if (any(ReadingOutcome::Failed) || any(ReadingOutcome::Incomplete) ||
            any(ReadingOutcome::TooManyRecords) || csvFailed_)
            return kExitFailed;
        return kExitCompleted;
    }

    const Options& options_;
    QueuedLogFile log_;
    ConsoleWindow window_;
    ReadingContext context_;
    ReadingProcedures procedures_;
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
    InstallStopSignals(reading.StopFlag());
    return reading.Run();
}

}  // namespace trv4::cli
