#include "reading/ReadingEngine.h"

#include <chrono>
#include <thread>

#include "link/Waiter.h"
#include "output/ResultFiles.h"
#include "platform/Utf8Path.h"
#include "protocol/ExchangeLog.h"
#include "protocol/QueuedLogFile.h"
#include "reading/ReadingContext.h"
#include "reading/ReadingRunner.h"
#include "reading/RequestControls.h"

namespace trv4 {
namespace {

constexpr auto kPauseBetweenReadings = std::chrono::milliseconds(500);

// The port's log lines to the observer at once and, queued, to the log file.
// Thread-safety: PostLogLine from any thread; StoreIn only while no port posts (before a port
// opens: its receive thread starts after), Flush on the reading's thread.
class ObservedLog : public LogSink {
public:
    explicit ObservedLog(ReadingObserver& observer) : observer_(observer) {}

    void PostLogLine(std::string line) override {
        observer_.LogLine(line);
        if (file_) file_->PostLogLine(std::move(line));
    }
    void StoreIn(std::unique_ptr<QueuedLogFile> file) { file_ = std::move(file); }
    void Flush() {
        if (file_) file_->Flush();
    }

private:
    ReadingObserver& observer_;
    std::unique_ptr<QueuedLogFile> file_;
};

}  // namespace

// Declared in the order they depend on each other: the context's port posts to the log, so
// the log goes last.
struct ReadingEngine::Parts {
    explicit Parts(ReadingObserver& told)
        : observer(told), log(told), runner(told, controls, context) {}

    ReadingObserver& observer;
    ObservedLog log;
    RequestControls controls;
    ReadingContext context;
    ReadingRunner runner;
};

namespace {

ReadingObserver& Silent() {
    static ReadingObserver silent;
    return silent;
}

// Whether the readings go on after one that ended so.
bool GoesOn(const ReadingEnd& end, bool nothingInPeriod, bool endAtFailure) {
    switch (OutcomeOf(end)) {
        case ReadingOutcome::Stopped:
            return false;
        case ReadingOutcome::Completed:
        case ReadingOutcome::Incomplete:
            return true;
        case ReadingOutcome::Failed:
            if (nothingInPeriod) return true;
            break;
        case ReadingOutcome::PortNotOpened:
        case ReadingOutcome::TooManyRecords:
            break;
    }
    return !endAtFailure;
}

std::vector<WrittenFile> FilesSince(const std::vector<WrittenFile>& files, std::size_t first) {
    return {files.begin() + static_cast<std::ptrdiff_t>(first), files.end()};
}

}  // namespace

ReadingEngine::ReadingEngine(ReadingObserver* observer)
    : parts_(std::make_unique<Parts>(observer ? *observer : Silent())) {}

ReadingEngine::~ReadingEngine() = default;

std::atomic<bool>& ReadingEngine::StopFlag() {
    return parts_->context.Exchange.StopRequested;
}

const StatusTables& ReadingEngine::Tables() const {
    return parts_->context.Tables;
}

ReadingRun ReadingEngine::Read(const ReadingRequest& request) {
    Parts& parts = *parts_;
    ReadingContext& context = parts.context;
    MeterExchange& exchange = context.Exchange;
    ReadingObserver& observer = parts.observer;

    const std::string folder = request.resultFolder.value_or(".");
    parts.log.StoreIn(nullptr);
    if (request.resultFolder) {
        MakeResultFolder(folder);
        parts.log.StoreIn(std::make_unique<QueuedLogFile>(
            Utf8FromPath(PathFromUtf8(folder) / kLogFileName), request.logFailed));
    }
    context.WorkingFolder = folder;
    context.WriteResultFiles = request.resultFolder.has_value();
    context.BreakAfterStop = true;
    context.HoldPort =
        request.holdPort.value_or(HoldsPortBetweenReadings(request.port, request.dial));
    context.ReplyAllowanceMs = request.replyAllowanceMs;
    context.AcceptedSocket = request.connection;
    context.Dial = request.dial;
    context.Waits = request.waits;
    context.ListedAccessCode = request.accessCode;
    context.CodeWithheld = request.codeWithheld;
    exchange.BlockChecks = request.blockChecks;
    const auto stopAsked = [&request] { return request.stop && request.stop(); };
    // Between the engine's actions, and in slices while it waits: the log lines stored, and a
    // stop handed to the exchange.
    exchange.ProcessMessagesHook = [&parts, &exchange, stopAsked] {
        parts.log.Flush();
        if (stopAsked()) exchange.StopRequested = true;
    };
    exchange.PumpMessagesDuringWait = true;
    Waiter& waits = request.waits != nullptr ? *request.waits : ThreadWaiter();
    exchange.PumpSliceMs = waits.StopCheckSliceMs();
    PrepareAccessCodes(context, request.meter);
    parts.controls.Select(request.serialNumberText.empty()
                              ? std::to_string(request.meter.serialNumber)
                              : request.serialNumberText,
                          request.port, &parts.log);

    ReadingRun run;
    int readings = 0;
    // Before each reading but the first, the pause the meter needs to end its session; a stop
    // that came meanwhile ends the readings.
    const auto mayBegin = [&] {
        if (readings++ == 0) return true;
        const auto stopped = [&] { return exchange.StopRequested.load() || stopAsked(); };
        if (!stopped()) waits.SleepFor(kPauseBetweenReadings);
        run.stopped = run.stopped || stopped();
        return !run.stopped;
    };
    bool going = true;
    if (request.readCurrent && mayBegin()) {
        parts.controls.BeginCurrentData();
        exchange.StopRequested = stopAsked();
        observer.ReadingBegins(std::nullopt);
        const std::size_t firstFile = context.WrittenFiles.size();
        CurrentDataReading current;
        current.end = parts.runner.ReadCurrentData();
        parts.log.Flush();
        current.values = context.Result.values;
        current.files = FilesSince(context.WrittenFiles, firstFile);
        observer.CurrentDataRead(current);
        going = GoesOn(current.end, false, request.endAtFailure);
        run.current = std::move(current);
    }
    for (std::size_t i = 0; going && i < request.archives.size() && mayBegin(); ++i) {
        ArchiveReading reading;
        reading.archive = request.archives[i];
        reading.period = request.periodOf ? request.periodOf(reading.archive) : request.period;
        context.RangeFrom = reading.period.from;
        context.RangeTo = reading.period.to;
        parts.controls.BeginArchive(reading.archive);
        exchange.StopRequested = stopAsked();
        observer.ReadingBegins(reading.archive);
        const std::size_t firstFile = context.WrittenFiles.size();
        reading.end = parts.runner.ReadArchive(reading.archive);
        parts.log.Flush();
        if (context.Result.archive) reading.table = *context.Result.archive;
        reading.announced = reading.table.announced;
        reading.received = reading.table.records.size();
        reading.files = FilesSince(context.WrittenFiles, firstFile);
        reading.elapsed = parts.controls.ElapsedText();
        reading.meterClock = context.MeterClock;
        observer.ArchiveRead(reading);
        going = GoesOn(reading.end, reading.announced == 0, request.endAtFailure);
        run.archives.push_back(std::move(reading));
        // A stop that came as the reading ended stops the rest.
        if (going && stopAsked()) {
            run.stopped = true;
            going = false;
        }
    }
    parts.runner.ReleasePort();  // the call, if any, hung up
    parts.log.Flush();           // with the hang-up's notes
    exchange.ProcessMessagesHook = nullptr;
    run.files = context.WrittenFiles;
    run.calls = context.Calls;
    context.WrittenFiles.clear();
    context.Calls.clear();
    if (run.current && run.current->end.kind == ReadingEndKind::Stopped) run.stopped = true;
    for (const ArchiveReading& reading : run.archives)
        if (reading.end.kind == ReadingEndKind::Stopped) run.stopped = true;
    return run;
}

}  // namespace trv4
