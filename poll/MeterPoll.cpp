/*
 * Reads one meter over a single held connection: the current data first, then each listed archive
 * from the point up to which the store has it complete. ReadMeterWith does that work and returns
 * two views of it, a MeterOutcome for the run and a MeterReading for the store. KeepReading then
 * saves the reading and notes on the outcome whether that worked. PollMeter and
 * PollMeterOverConnection do both steps, while ReadMeterOverConnection and ReadDialledMeter stop
 * after the reading, so their caller must pass the attempt to KeepReading or nothing is stored.
 * During the reading itself the store is asked only for its marks.
 */
#include "poll/MeterPoll.h"

#include <chrono>
#include <filesystem>
#include <sstream>

#include "cli/ConsoleWindow.h"
#include "cli/QueuedLogFile.h"
#include "cli/Terminal.h"
#include "link/Waiter.h"
#include "output/ArchiveCsvRows.h"
#include "output/CsvFile.h"
#include "output/ResultFiles.h"
#include "platform/Utf8Path.h"
#include "poll/FutureRecords.h"
#include "poll/PollPeriod.h"
#include "protocol/ExchangeLog.h"
#include "reading/ReadingProcedures.h"
#include "reading/StartCommand.h"
#include "records/ArchiveKinds.h"
#include "records/CaptionTexts.h"

namespace trv4::poll {
namespace {

namespace fs = std::filesystem;

// Four wake-ups a second; a longer slice would let a stop request go unnoticed for longer.
constexpr std::int32_t kLoopPumpSliceMs = 250;

// The console window of trv4-read, with its failure texts kept instead of printed, progress
// handed on, and the list's access code where a person would type one (unless the connection
// may not have it: then the failure says why).
class PollWindow : public cli::ConsoleWindow {
public:
    // The code callback uses withheld_ and codeWithheld_, which are initialised after the base
    // class, so the base may keep the callback but must not call it while it is being constructed.
    PollWindow(const MeterEntry& meter, LogSink* log, std::ostream& quiet,
               const ProgressReport& progress)
        : ConsoleWindow({std::to_string(meter.serialNumber), meter.port, false, 80}, quiet, log,
                        [this, code = meter.accessCode] {
                            // Remembers that the code was asked for and refused, so that ShowError
                            // can tell this failure from any other.
                            codeWithheld_ = !withheld_.empty();
                            return codeWithheld_ ? std::nullopt : code;
                        }),
          progress_(progress),
          withheld_(meter.accessCodeWithheld) {}

    void ShowError(const std::string& text) override {
        // The last failure wins. The flag serves for one error only: the failure that follows a
        // refused code gets the reason for withholding it, and later ones keep their own text.
        failureText = codeWithheld_ ? withheld_ : text;
        codeWithheld_ = false;
    }
    void ArchiveProgress(int read, int total) override {
        // The report may be empty, as it is for ReadMeterOverConnection, which passes nullptr.
        if (progress_) progress_(ArchiveWord(ArchiveIndex()), read, total);
    }

    std::string failureText;

private:
    // A reference, not a copy: the caller's object must last as long as the window. It does, since
    // the window lives only inside ReadMeterWith, and even a temporary made from nullptr lasts
    // until that call returns.
    const ProgressReport& progress_;
    const std::string withheld_;
    bool codeWithheld_ = false;
};

// Failed and PortNotOpened are decided by the number of records announced: with 0 the archive
// counts as Completed, with 24 as Failed. TooManyRecords is Failed whatever was announced.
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

// Turns the engine's table into the store's form and works out the archive's new mark,
// completeUpTo. The mark is the greatest time key among the records that are not in the future,
// and it is set only for a Completed result. Records of 10:00 and 11:00 with a third flagged as
// future give 11:00: the third is kept, but must not push the mark ahead of data not read yet.
// With no records, or an incomplete archive, there is no mark.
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
        // Only hourly records (archive 0) are given texts for abnormal situations.
        if (table.archive == 0) record.abnormal = AbnormalSituationTexts(fields, tables);
        // Every record announced arrived: the store holds the archive up to the newest one.
        if (result == ArchiveResult::Completed && !record.future &&
            (!stored.completeUpTo || record.time > *stored.completeUpTo))
            stored.completeUpTo = record.time;
    }
    return stored;
}

// Beside the archive's text file, under the same name, as trv4-read --csv writes it.
void WriteCsvBeside(const std::vector<std::string>& written, std::size_t first,
                    const ArchiveTable& table, const StatusTables& tables, MeterOutcome& outcome) {
    // Starts at the first file written for this archive, so an earlier archive's text file is not
    // taken for this one. The first name without "_ae_" gives the CSV its name, and the search
    // ends there; if there is none, no CSV is written.
    for (std::size_t i = first; i < written.size(); ++i) {
        fs::path path = PathFromUtf8(written[i]);
        const std::string name = Utf8FromPath(path.filename());
        if (name.find("_ae_") != std::string::npos) continue;
        path.replace_extension(".csv");
        WriteCsvFile(Utf8FromPath(path), ArchiveCsvRows(table, tables));
        outcome.files.push_back(Utf8FromPath(path));
        return;
    }
}

}  // namespace

// There is no default case, so a compiler that checks switches over enums can point out an outcome
// added later. Until it is given a case, such a value is stored as Abandoned.
CallResult StoredResultOf(CallOutcome outcome) {
    switch (outcome) {
        case CallOutcome::Connected:
            return CallResult::Connected;
        case CallOutcome::Busy:
            return CallResult::Busy;
        case CallOutcome::NoAnswer:
            return CallResult::NoAnswer;
        case CallOutcome::NoCarrier:
            return CallResult::NoCarrier;
        case CallOutcome::NoDialtone:
            return CallResult::NoDialtone;
        case CallOutcome::Error:
            return CallResult::Error;
        case CallOutcome::CmeError:
            return CallResult::CmeError;
        case CallOutcome::InitRefused:
            return CallResult::InitRefused;
        case CallOutcome::ModemSilent:
            return CallResult::ModemSilent;
        case CallOutcome::NoConnectInTime:
            return CallResult::NoConnectInTime;
        case CallOutcome::CarrierLost:
            return CallResult::CarrierLost;
        case CallOutcome::Abandoned:
            break;
    }
    return CallResult::Abandoned;
}

namespace {

StoredCall StoredCallOf(const CallRecord& call) {
    StoredCall stored;
    stored.modem = call.Modem;
    stored.number = call.Number;
    stored.result = StoredResultOf(call.Outcome);
    stored.modemReply = call.ModemReply;
    stored.placed = call.Placed;
    stored.connected = call.Connected;
    stored.ended = call.Ended;
    // The count is taken over without conversion, so Length has to stay a duration in
    // milliseconds.
    stored.lengthMs = call.Length.count();
    return stored;
}

// Common to all four entry points. With connection set, the reading runs over that accepted
// socket; dial is empty unless a modem places a call; waits decides how pauses are spent. A meter
// that fails is reported in the outcome, not thrown, and what was read before the failure stays in
// the attempt.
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

    // Without a result folder the reading is kept in the store only: no files at all.
    const std::string folder = settings.resultFolder.value_or(".");
    if (settings.resultFolder) MakeResultFolder(folder);

    // Declared before window and the hook, which both refer to it, so it is destroyed after them.
    std::optional<cli::QueuedLogFile> log;
    if (settings.resultFolder)
        log.emplace(Utf8FromPath(PathFromUtf8(folder) / kLogFileName), [](const std::string&) {});
    std::ostringstream quiet;
    PollWindow window(meter, log ? &*log : nullptr, quiet, progress);
    ReadingContext context;
    context.WorkingFolder = folder;
    context.WriteResultFiles = settings.resultFolder.has_value();
    context.BreakAfterStop = true;
    // One connection for all the meter's sessions: one connect, one wake-up of a device
    // server, one call.
    context.HoldPort = true;
    context.ReplyAllowanceMs = meter.replyAllowanceMs;
    context.AcceptedSocket = connection;
    context.Waits = &waits;
    context.Dial = dial;
    // Nobody looks at a store's values as they come: a spoilt reply is asked for again.
    context.Exchange.BlockChecks = BlockCheckRule::Verified;
    ReadingProcedures procedures(window, context);
    // Between the engine's actions, and in slices while it waits: the log lines stored, and a
    // Ctrl+C or SIGTERM handed to this reading's exchange.
    MeterExchange& exchange = context.Exchange;
    // Sets StopRequested but never clears it, so a stop seen once during an exchange stays
    // requested for the rest of it.
    exchange.ProcessMessagesHook = [&log, &exchange] {
        if (log) log->Flush();
        if (cli::StopSignalled()) exchange.StopRequested = true;
    };
    exchange.PumpMessagesDuringWait = true;
    // A reading of a loop's fiber wakes only to look for a stop: a few times a second will do.
    if (&waits != &ThreadWaiter()) exchange.PumpSliceMs = kLoopPumpSliceMs;
    PrepareAccessCodes(context, MeterIdentity{meter.serialNumber, meter.year});

    // Ends the meter's reading with the outcome of one reading; true to go on.
    const auto goOn = [&](ReadingOutcome result, bool nothingInPeriod) {
        if (log) log->Flush();
        switch (result) {
            // Leaves outcome.result alone: an Incomplete from an earlier archive must survive a
            // later one that completes.
            case ReadingOutcome::Completed:
                return true;
            // Some data is missing, but the meter still answers, so the remaining archives are
            // worth reading.
            case ReadingOutcome::Incomplete:
                outcome.result = RunResult::Incomplete;
                return true;
            case ReadingOutcome::Stopped:
                outcome.result = RunResult::Stopped;
                return false;
            case ReadingOutcome::PortNotOpened:
                outcome.result = RunResult::PortNotOpened;
                outcome.failureText = window.failureText;
                return false;
            case ReadingOutcome::TooManyRecords:
                outcome.result = RunResult::Failed;
                outcome.failureText = window.failureText;
                return false;
            case ReadingOutcome::Failed:
                break;
        }
        // A failure with nothing announced only means there is nothing new, so the next archive is
        // tried and the result is not made worse. Current data always passes false here, so its
        // failure ends the meter before any archive.
        if (nothingInPeriod) return true;
        outcome.result = RunResult::Failed;
        outcome.failureText = window.failureText;
        return false;
    };

    bool going = true;
    // Starts at the best result and is only made worse from here on.
    outcome.result = RunResult::Completed;
    if (meter.readCurrent) {
        window.SelectPage(0);
        exchange.StopRequested = cli::StopSignalled();
        // A total of 0 means there is no count to show yet.
        if (progress) progress("current", 0, 0);
        const ReadingOutcome result = procedures.ReadCurrentData();
        // Values are taken only from a completed reading. Captions and values are paired by
        // position, so both must keep the same order for the first seven rows.
        if (result == ReadingOutcome::Completed) {
            for (int row = 0; row < 7; ++row)
                reading.current.push_back({kCurrentDataCaptions[static_cast<std::size_t>(row)],
                                           context.Result.values[static_cast<std::size_t>(row)]});
            outcome.currentRead = true;
        }
        going = goOn(result, false);
    }
    for (std::size_t i = 0; going && i < meter.archives.size(); ++i) {
        const int archive = meter.archives[i];
        // No pause before the first archive when the current data was not read, as no session has
        // gone before it.
        if (i > 0 || meter.readCurrent) {
            // The window's pause between readings, so the meter ends its session first.
            waits.SleepFor(std::chrono::milliseconds(500));
        }
        window.SelectPage(1);
        // Otherwise a failure of this archive could be reported with an earlier archive's text.
        window.failureText.clear();
        // Each archive has a mark of its own, so the period is worked out anew each time. This
        // run's records do not affect it, because they are saved only after all the archives have
        // been read.
        const ArchivePeriod period =
            PeriodToRead(store.CompleteUpTo(meter.serialNumber, archive), settings.firstDays,
                         std::chrono::system_clock::now());
        context.RangeFrom = period.from;
        context.RangeTo = period.to;
        window.StartArchive();
        // Taken from the signal again, so a Ctrl+C during the pause reaches the exchange from its
        // start.
        exchange.StopRequested = cli::StopSignalled();
        window.SelectArchive(archive);
        if (progress) progress(ArchiveWord(archive), 0, 0);
        const std::size_t firstFile = context.WrittenFiles.size();
        const ReadingOutcome result = procedures.ReadArchive(archive);
        bool nothingInPeriod = false;
        // Without a table nothingInPeriod stays false, so a failed reading then ends the meter.
        if (context.Result.archive) {
            const ArchiveTable& table = *context.Result.archive;
            const ArchiveResult archiveResult = ArchiveResultOf(result, table);
            nothingInPeriod = table.announced == 0;
            reading.archives.push_back(
                StoredOf(table, archiveResult,
                         LatestBelievableKey(context.MeterClock, std::chrono::system_clock::now()),
                         context.Tables));
            outcome.archives.push_back(
                {archive, archiveResult, table.announced, static_cast<int>(table.records.size())});
            // A CSV file that cannot be written is noted as fileError only; the reading goes on
            // and its records still reach the store.
            if (settings.csv && settings.resultFolder) {
                try {
                    WriteCsvBeside(context.WrittenFiles, firstFile, table, context.Tables, outcome);
                } catch (const std::exception& error) {
                    outcome.fileError = error.what();
                }
            }
        }
        going = goOn(result, nothingInPeriod);
        // Catches a signal that came too late to interrupt the archive. The meter becomes Stopped
        // even if this was its last archive, but the archives already read keep their own results
        // and are saved with the reading.
        if (going && cli::StopSignalled()) {
            outcome.result = RunResult::Stopped;
            going = false;
        }
    }
    // HoldPort kept the connection open between sessions, so it is let go here. The loop leaves
    // through going, never by a return, so that this line is reached after a failure or a stop as
    // well.
    procedures.ReleasePort();  // the call, if any, hung up
    if (log) log->Flush();     // with the hang-up's notes
    exchange.ProcessMessagesHook = nullptr;
    // Put in front, because the loop has already added the CSV files: the engine's files come
    // first in the list.
    if (settings.resultFolder)
        outcome.files.insert(outcome.files.begin(), context.WrittenFiles.begin(),
                             context.WrittenFiles.end());
    outcome.calls = context.Calls;

    reading.ended = std::chrono::system_clock::now();
    // Copied last, when the outcome is final; changes made to outcome.result after this do not
    // reach the stored reading.
    reading.result = outcome.result;
    reading.failureText = outcome.failureText;
    return attempt;
}

}  // namespace

// A store that fails does not throw from here: the text goes to storeError and the outcome still
// returns. The calls are rebuilt from outcome.calls, so calls a caller adds there beforehand are
// stored too, and none is stored twice.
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
    // outcome is a reference into the parameter, so without std::move it would be copied.
    return std::move(outcome);
}

// Neither a socket nor a number is passed, so the engine opens meter.port itself, and the calling
// thread blocks until the meter is done.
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

// Nothing is saved here. The waiter comes from the caller, so pauses need not block a thread, and
// no progress is reported.
MeterAttempt ReadMeterOverConnection(const MeterEntry& meter, std::uintptr_t connection,
                                     const PollSettings& settings, ReadingStore& store,
                                     Waiter& waits) {
    return ReadMeterWith(meter, settings, store, nullptr, connection, {}, waits);
}

MeterAttempt ReadDialledMeter(const MeterEntry& meter, const DialSettings& modem,
                              const PollSettings& settings, ReadingStore& store,
                              const ProgressReport& progress) {
    // A copy, so that the number of one meter does not stay in the modem's settings for the next.
    DialSettings dial = modem;
    dial.Number = meter.dial;
    return ReadMeterWith(meter, settings, store, progress, std::nullopt, dial, ThreadWaiter());
}

}  // namespace trv4::poll
