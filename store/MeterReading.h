#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/ValueTexts.h"
#include "records/ArchiveKinds.h"
#include "store/StoredCall.h"

namespace trv4 {

// One poll of one meter as a store keeps it: which meter, over which port, how it ended, the
// current values and the archive records that arrived whole. Texts are UTF-8.

// A meter as the meter list names it; the serial number identifies it in every store.
struct StoredMeter {
    int serialNumber = 0;
    int year = 0;
    std::string label;  // free text of the list, may be empty
};

// Incomplete: every step succeeded, but some archive holds fewer records than the meter
// announced for its period (records went missing on the way); the next poll asks again.
// CallFailed: a dial-up meter's calls were placed, and none came to a connection that could
// be read (its port, the modem's, did open); PortNotOpened: the port itself did not open.
enum class RunResult { Completed, Failed, Stopped, PortNotOpened, Incomplete, CallFailed };
// The texts the stores keep (runs.result), the summary and the published messages show.
inline constexpr std::array<ValueText<RunResult>, 6> kRunResults{{
    {RunResult::Completed, "completed"},
    {RunResult::Failed, "failed"},
    {RunResult::Stopped, "stopped"},
    {RunResult::PortNotOpened, "port-not-opened"},
    {RunResult::Incomplete, "incomplete"},
    {RunResult::CallFailed, "call-failed"},
}};
static_assert(RowsInValueOrder(kRunResults));

// One row of the current data: the window's caption and the value as read ("ERROR" included).
struct CurrentValue {
    std::string caption;
    std::string text;
};

// One archive record: its own date-time (the store's key, see RecordTimeKey) and its fields as
// the meter sent them. Hourly records also carry the texts of their abnormal situations.
struct StoredRecord {
    std::string time;
    // The parameter-changes archive's own record number (its field 1), part of that archive's
    // key: two changes may share a time. 0 in the other archives.
    long long number = 0;
    std::vector<std::string> fields;
    std::vector<std::string> abnormal;
    // Dated well past the meter's clock (a garbled date, a clock set back): kept, but it never
    // moves the archive's complete-up-to mark.
    bool future = false;
};

// How the reading of one archive ended.
enum class ArchiveResult {
    Completed,   // every record the meter announced arrived
    Incomplete,  // the reading ended normally with fewer records than announced
    Failed,      // a step failed; the records before it are kept
    Stopped,     // stopped by the user or a signal
};
// The texts the stores keep (run_archives.result).
inline constexpr std::array<ValueText<ArchiveResult>, 4> kArchiveResults{{
    {ArchiveResult::Completed, "completed"},
    {ArchiveResult::Incomplete, "incomplete"},
    {ArchiveResult::Failed, "failed"},
    {ArchiveResult::Stopped, "stopped"},
}};
static_assert(RowsInValueOrder(kArchiveResults));

// One archive of one reading: the meter's column names and units and the records read, oldest
// first.
struct StoredArchive {
    int archive = kHourlyArchive;  // see ArchiveKinds.h
    std::vector<std::string> names;
    std::vector<std::string> units;
    std::vector<StoredRecord> records;
    ArchiveResult result = ArchiveResult::Completed;
    int announced = -1;  // records the meter announced for the period asked; -1: not known
    // Set only when the read holds every record announced: the store's complete-up-to mark of
    // the archive moves here (never back). The newest time key read that is not future.
    std::optional<std::string> completeUpTo;
};

struct MeterReading {
    StoredMeter meter;
    std::string port;
    std::chrono::system_clock::time_point started;
    std::chrono::system_clock::time_point ended;
    RunResult result = RunResult::Failed;
    std::string failureText;              // the reading's own text; empty when it completed
    std::vector<CurrentValue> current;    // empty: current data was not read
    std::vector<StoredArchive> archives;  // the archives read, in reading order
    std::vector<StoredCall> calls;        // a dial-up meter: every call of this run, in order
};

// What saving a reading added: new records per archive, -1 for an archive not read.
struct SaveSummary {
    long long runId = 0;
    std::array<int, kArchiveCount> newRecords{-1, -1, -1, -1};
    // Time keys of the future records this save added, per archive: each is named once, by the
    // poll that first kept it.
    std::array<std::vector<std::string>, kArchiveCount> futureAdded;
};

// The key of a record: its date-time field "YYYY-MM-DD,hh:mm:ss" as "YYYY-MM-DD hh:mm:ss"
// (which sorts as time does and SQL date functions read). A field of any other form is kept
// as it is, so the record is still stored once.
std::string RecordTimeKey(const std::vector<std::string>& fields, int archive);

// The record number that is part of an archive's key: field 1 of a parameter change as a
// whole number, 0 otherwise (and for a field that is no number).
long long RecordNumberKey(const std::vector<std::string>& fields, int archive);

}  // namespace trv4
