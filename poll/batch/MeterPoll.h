#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "link/CallRecord.h"
#include "link/DialSettings.h"
#include "poll/list/MeterList.h"
#include "store/MeterReading.h"
#include "store/ReadingStore.h"

namespace trv4 {
class Waiter;
}

namespace trv4 {
class Waiter;
}

namespace trv4::poll {

// How the meters of one run are read.
struct PollSettings {
    std::optional<std::string> resultFolder;  // result files and the log; none: not kept
    bool csv = false;
    std::optional<int> firstDays;  // first reading of an archive: the last N days only
};

// How one archive of a meter's reading ended.
struct ArchiveOutcome {
    int archive = 0;
    ArchiveResult result = ArchiveResult::Failed;
    int announced = -1;  // records the meter announced for the period; -1: not known
    int received = 0;    // records the reading brought (the newest kept one again included)
};

// What polling one meter came to, for the summary.
struct MeterOutcome {
    RunResult result = RunResult::Failed;
    std::string failureText;
    bool currentRead = false;
    std::vector<ArchiveOutcome> archives;  // in reading order
    SaveSummary saved;                     // new records per archive (-1: not read)
    std::string storeError;                // the reading could not be kept
    std::string fileError;                 // a CSV file could not be written
    std::vector<std::string> files;        // result files written
    std::string notRead;                   // why the meter was not read at all (a stop came first)
    std::vector<CallRecord> calls;         // a dial-up meter: every call it took, in order
};

// Progress of a reading: "hourly", records read, count announced; what is "current" for
// current data.
using ProgressReport = std::function<void(const std::string& what, int read, int total)>;

// Reads one meter over one connection: current data when asked, then each archive asked from
// where the store holds every record (its complete-up-to mark), each a session of its own as
// trv4-read would read it (same session, same code rules, same result files) ended by the
// break, and keeps what arrived in the store in one transaction, whatever the end. A failure
// ends the meter's reading (the archives after it are not asked); an archive with nothing in
// the period counts as read with nothing new; one with fewer records than the meter announced
// is incomplete: its records are kept, its mark stays, and the next poll asks again. The reading
// owns its exchange, so meters on other ports may be polled on other threads meanwhile (each with
// its own store connection). A stop signal (InstallStopSignals) stops it as Ctrl+C stops
// trv4-read.
MeterOutcome PollMeter(const MeterEntry& meter, const PollSettings& settings, ReadingStore& store,
                       const ProgressReport& progress);

// As PollMeter, over a TCP connection the meter's modem made to us (the system's socket handle;
// the caller keeps it, and it stays open after the reading) instead of opening meter.port, which
// then only names the connection in the log, the result files and the store.
MeterOutcome PollMeterOverConnection(const MeterEntry& meter, std::uintptr_t connection,
                                     const PollSettings& settings, ReadingStore& store,
                                     const ProgressReport& progress);

// A reading not kept yet: what it came to, and what the store would keep of it.
struct MeterAttempt {
    MeterOutcome outcome;
    MeterReading reading;
};

// As PollMeter, through the modem on meter.port calling meter.dial with the modem's settings,
// but nothing is kept: the caller decides whether the call is tried again (its record is in
// outcome.calls) before it keeps the reading with KeepReading.
MeterAttempt ReadDialledMeter(const MeterEntry& meter, const DialSettings& modem,
                              const PollSettings& settings, ReadingStore& store,
                              const ProgressReport& progress);

// Keeps the reading in the store, with the calls of outcome.calls; a failure to keep it goes to
// outcome.storeError. Returns the outcome.
MeterOutcome KeepReading(MeterAttempt attempt, ReadingStore& store);

// As PollMeterOverConnection, but every wait goes through waits (the port's receive loop
// included), and nothing is kept: the caller keeps the reading with KeepReading, where a slow
// store write holds up no reading. The store is only asked where each archive begins.
MeterAttempt ReadMeterOverConnection(const MeterEntry& meter, std::uintptr_t connection,
                                     const PollSettings& settings, ReadingStore& store,
                                     Waiter& waits);

// As PollMeterOverConnection, but every wait goes through waits (the port's receive loop
// included), and nothing is kept: the caller keeps the reading with KeepReading, where a slow
// store write holds up no reading. The store is only asked where each archive begins.
MeterAttempt ReadMeterOverConnection(const MeterEntry& meter, std::uintptr_t connection,
                                     const PollSettings& settings, ReadingStore& store,
                                     Waiter& waits);

}  // namespace trv4::poll
