#include "poll/batch/MeterPoll.h"

#include <chrono>
#include <filesystem>

#include "link/Waiter.h"
#include "output/ArchiveCsvRows.h"
#include "output/CsvFile.h"
#include "output/ResultFiles.h"
#include "platform/StopSignals.h"
#include "platform/Utf8Path.h"
#include "poll/batch/FutureRecords.h"
#include "poll/batch/PollPeriod.h"
#include "reading/ReadingEngine.h"
#include "records/ArchiveKinds.h"
#include "records/CaptionTexts.h"

namespace trv4::poll {
namespace {

namespace fs = std::filesystem;

// Progress handed on: what is read now, and the records of an archive as they come.
class PollProgress : public ReadingObserver {
public:
    explicit PollProgress(const ProgressReport& progress) : progress_(progress) {}

    void ReadingBegins(std::optional<int> archive) override {
        if (progress_) progress_(archive ? ArchiveWord(*archive) : "current", 0, 0);
    }
    void ArchiveProgress(int archive, int read, int total) override {
        if (progress_) progress_(ArchiveWord(archive), read, total);
    }

private:
    const ProgressReport& progress_;
};

ArchiveResult ArchiveResultOf(ReadingOutcome outcome, const ArchiveTable& table) {
    switch (outcome) {
        case ReadingOutcome::Completed:
            return ArchiveResult::Completed;
        case ReadingOutcome::Incomplete:
            return ArchiveResult::Incomplete;
        case ReadingOutcome::Stopped:
            return ArchiveResult::Stopped;
        case ReadingOutcome::TooManyRecords:
            return ArchiveResult::Failed;
        case ReadingOutcome::Failed:
        case ReadingOutcome::PortNotOpened:
            break;
    }
    // Nothing in the period asked is, for a poll, nothing new.
    return table.announced == 0 ? ArchiveResult::Completed : ArchiveResult::Failed;
}

StoredArchive StoredOf(const ArchiveTable& table, ArchiveResult result,
                       const std::string& latestBelievable, const StatusTables& tables) {
    StoredArchive stored;
    stored.archive = table.archive;
    stored.names = table.names;
    stored.units = table.units;
    stored.result = result;
    stored.announced = table.announced;
    for (const auto& fields : table.records) {
        StoredRecord& record = stored.records.emplace_back();
        record.fields = fields;
        record.time = RecordTimeKey(fields, table.archive);
        record.number = RecordNumberKey(fields, table.archive);
        record.future = IsFutureKey(record.time, latestBelievable);
        if (table.archive == 0) record.abnormal = AbnormalSituationTexts(fields, tables);
        // Every record announced arrived: the store holds the archive up to the newest one.
        if (result == ArchiveResult::Completed && !record.future &&
            (!stored.completeUpTo || record.time > *stored.completeUpTo))
            stored.completeUpTo = record.time;
    }
    return stored;
}

// Beside the archive's text file, under the same name, as trv4-read --csv writes it.
void WriteCsvBeside(const std::vector<WrittenFile>& written, const ArchiveTable& table,
                    const StatusTables& tables, std::vector<std::string>& files) {
    for (const WrittenFile& file : written) {
        if (file.kind != ArchiveResultKind(table.archive)) continue;
        fs::path path = PathFromUtf8(file.path);
        path.replace_extension(".csv");
        WriteCsvFile(Utf8FromPath(path), ArchiveCsvRows(table, tables));
        files.push_back(Utf8FromPath(path));
        return;
    }
}

StoredCall StoredCallOf(const CallRecord& call) {
    StoredCall stored;
    stored.modem = call.Modem;
    stored.number = call.Number;
    stored.result = call.Outcome;
    stored.modemReply = call.ModemReply;
    stored.placed = call.Placed;
    stored.connected = call.Connected;
    stored.ended = call.Ended;
    stored.lengthMs = call.Length.count();
    return stored;
}

MeterAttempt ReadMeterWith(const MeterEntry& meter, const PollSettings& settings,
                           ReadingStore& store, const ProgressReport& progress,
                           std::optional<std::uintptr_t> connection, const DialSettings& dial,
                           Waiter& waits) {
    MeterAttempt attempt;
    MeterOutcome& outcome = attempt.outcome;
    MeterReading& reading = attempt.reading;
    reading.meter = {meter.serialNumber, meter.year, meter.label};
    reading.port = meter.port;
    reading.started = std::chrono::system_clock::now();

    ReadingRequest request;
    request.port = meter.port;
    request.connection = connection;
    request.dial = dial;
    request.waits = &waits;
    request.meter = MeterIdentity{meter.serialNumber, meter.year};
    // The list's code where a person would type one, unless the connection may not have it.
    request.accessCode = meter.accessCode;
    request.codeWithheld = meter.accessCodeWithheld;
    request.readCurrent = meter.readCurrent;
    request.archives = meter.archives;
    request.periodOf = [&](int archive) {
        const ArchivePeriod period =
            PeriodToRead(store.CompleteUpTo(meter.serialNumber, archive), settings.firstDays,
                         std::chrono::system_clock::now());
        return ReadingPeriod{period.from, period.to};
    };
    request.replyAllowanceMs = meter.replyAllowanceMs;
    // Nobody looks at a store's values as they come: a spoilt reply is asked for again.
    request.blockChecks = BlockCheckRule::Verified;
    // One connection for all the meter's sessions: one connect, one wake-up of a device
    // server, one call.
    request.holdPort = true;
    request.endAtFailure = true;
    // A Ctrl+C or SIGTERM stops this reading as it stops trv4-read.
    request.stop = StopSignalled;
    // Without a result folder the reading is kept in the store only: no files at all.
    request.resultFolder = settings.resultFolder;

    PollProgress observer(progress);
    ReadingEngine engine(&observer);
    const ReadingRun run = engine.Read(request);

    // The meter's reading comes to the end of its last reading.
    const auto endWith = [&](const ReadingEnd& end, bool nothingInPeriod) {
        switch (OutcomeOf(end)) {
            case ReadingOutcome::Completed:
                return;
            case ReadingOutcome::Incomplete:
                outcome.result = RunResult::Incomplete;
                return;
            case ReadingOutcome::Stopped:
                outcome.result = RunResult::Stopped;
                return;
            case ReadingOutcome::PortNotOpened:
                // The modem's port opened and its calls were placed: it is the call that failed.
                outcome.result = end.kind == ReadingEndKind::CallFailed ? RunResult::CallFailed
                                                                        : RunResult::PortNotOpened;
                outcome.failureText = end.text;
                return;
            case ReadingOutcome::TooManyRecords:
            case ReadingOutcome::Failed:
                break;
        }
        if (nothingInPeriod) return;
        outcome.result = RunResult::Failed;
        outcome.failureText = end.text;
    };

    outcome.result = RunResult::Completed;
    if (run.current) {
        if (run.current->end.kind == ReadingEndKind::Completed) {
            for (std::size_t row = 0; row < run.current->values.size(); ++row)
                reading.current.push_back({kCurrentDataCaptions[row], run.current->values[row]});
            outcome.currentRead = true;
        }
        endWith(run.current->end, false);
    }
    std::vector<std::string> csvFiles;
    for (const ArchiveReading& archive : run.archives) {
        const ArchiveTable& table = archive.table;
        const ArchiveResult archiveResult = ArchiveResultOf(OutcomeOf(archive.end), table);
        reading.archives.push_back(
            StoredOf(table, archiveResult,
                     LatestBelievableKey(archive.meterClock, std::chrono::system_clock::now()),
                     engine.Tables()));
        outcome.archives.push_back({archive.archive, archiveResult, archive.announced,
                                    static_cast<int>(archive.received)});
        if (settings.csv && settings.resultFolder) {
            try {
                WriteCsvBeside(archive.files, table, engine.Tables(), csvFiles);
            } catch (const std::exception& error) {
                outcome.fileError = error.what();
            }
        }
        endWith(archive.end, table.announced == 0);
    }
    if (run.stopped) outcome.result = RunResult::Stopped;
    if (settings.resultFolder) {
        for (const WrittenFile& file : run.files) outcome.files.push_back(file.path);
        outcome.files.insert(outcome.files.end(), csvFiles.begin(), csvFiles.end());
    }
    outcome.calls = run.calls;

    reading.ended = std::chrono::system_clock::now();
    reading.result = outcome.result;
    reading.failureText = outcome.failureText;
    return attempt;
}

}  // namespace

MeterOutcome KeepReading(MeterAttempt attempt, ReadingStore& store) {
    MeterOutcome& outcome = attempt.outcome;
    attempt.reading.calls.clear();
    for (const CallRecord& call : outcome.calls)
        attempt.reading.calls.push_back(StoredCallOf(call));
    try {
        outcome.saved = store.SaveReading(attempt.reading);
    } catch (const std::exception& error) {
        outcome.storeError = error.what();
    }
    return std::move(outcome);
}

MeterOutcome PollMeter(const MeterEntry& meter, const PollSettings& settings, ReadingStore& store,
                       const ProgressReport& progress) {
    return KeepReading(
        ReadMeterWith(meter, settings, store, progress, std::nullopt, {}, ThreadWaiter()), store);
}

MeterOutcome PollMeterOverConnection(const MeterEntry& meter, std::uintptr_t connection,
                                     const PollSettings& settings, ReadingStore& store,
                                     const ProgressReport& progress) {
    return KeepReading(
        ReadMeterWith(meter, settings, store, progress, connection, {}, ThreadWaiter()), store);
}

MeterAttempt ReadMeterOverConnection(const MeterEntry& meter, std::uintptr_t connection,
                                     const PollSettings& settings, ReadingStore& store,
                                     Waiter& waits) {
    return ReadMeterWith(meter, settings, store, nullptr, connection, {}, waits);
}

MeterAttempt ReadDialledMeter(const MeterEntry& meter, const DialSettings& modem,
                              const PollSettings& settings, ReadingStore& store,
                              const ProgressReport& progress) {
    DialSettings dial = modem;
    dial.Number = meter.dial;
    return ReadMeterWith(meter, settings, store, progress, std::nullopt, dial, ThreadWaiter());
}

}  // namespace trv4::poll
