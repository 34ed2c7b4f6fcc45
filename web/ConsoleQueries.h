#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "store/MeterReading.h"
#include "web/SqlSource.h"

namespace trv4::web {

// Every query of the console, each one text for both stores, every value bound. Times of runs
// and calls are UTC as kept; records' times and marks the meter's own clock.

inline constexpr int kFleetPageRows = 200;

// The fleet's columns that it may be sorted by (the query string's sort keys).
enum class FleetSort { Serial, Label, LastComplete, Result, Hourly, Daily, Monthly, Changes };

struct FleetFilter {
    std::string search;  // part of a serial number, a label, or a link (see linkSerials)
    // Serial numbers whose link (port, number, call-in identifier) the search matched, joined
    // and enclosed by commas (",12,34,"); the links are the list's, not the store's.
    std::string linkSerials = ",";
    std::string result;  // the last run's result as stored; empty: any
    // Meters with an archive mark older than this time key (or none at all); empty: any.
    std::string markBefore;
    FleetSort sort = FleetSort::Serial;
    bool descending = false;
    int page = 1;
};

struct FleetRow {
    int serial = 0;
    std::string label;
    SqlValue lastPort;      // of the last run
    SqlValue lastComplete;  // when the last completed run ended (UTC)
    SqlValue lastEnded;     // the last run (UTC)
    SqlValue lastResult;
    std::string lastFailure;
    std::array<SqlValue, 4> marks;  // complete-up-to per archive
    SqlValue callInState;           // the newest call-in row's state, when it has any
};

struct FleetPage {
    std::vector<FleetRow> rows;
    long long total = 0;  // meters that pass the filter, on every page
};

FleetPage QueryFleet(SqlSource& db, const FleetFilter& filter);

// Hourly and daily records held per meter and day, from day (inclusive, "YYYY-MM-DD") on,
// for one page of meters by serial number.
struct DayCount {
    int serial = 0;
    std::string day;
    int hourly = 0;
    int daily = 0;
};
struct CompletenessPage {
    std::vector<int> serials;  // the page's meters, in order
    std::vector<DayCount> counts;
    long long total = 0;
};
CompletenessPage QueryCompleteness(SqlSource& db, const std::string& fromDay, int page);

struct MeterInfo {
    long long meterId = 0;
    int serial = 0;
    int year = 0;
    std::string label;
};
std::optional<MeterInfo> QueryMeter(SqlSource& db, int serial);

// One archive's records (time keys within [from, to], empty: open) as the store keeps them:
// the column names and units, each record's fields; what trv4-poll export writes.
StoredArchive QueryArchive(SqlSource& db, const MeterInfo& meter, int archive,
                           const std::string& from, const std::string& to);

// A field's values over time, by the column's name.
struct TimedValue {
    std::string time;
    double value = 0;
};
std::vector<TimedValue> QueryFieldValues(SqlSource& db, const MeterInfo& meter, int archive,
                                         const std::string& column, const std::string& from,
                                         const std::string& to);

// The newest time key of an archive's records; nothing when it holds none.
std::optional<std::string> QueryNewestRecord(SqlSource& db, const MeterInfo& meter, int archive);

struct CurrentSample {
    std::string ended;  // the run's end (UTC)
    std::string caption;
    std::string text;
    SqlValue value;
};
// The current values of the meter's newest runs (at most runs of them), oldest first.
std::vector<CurrentSample> QueryCurrentValues(SqlSource& db, const MeterInfo& meter, int runs);

struct AbnormalRow {
    std::string time;
    std::string situations;
};
std::vector<AbnormalRow> QueryAbnormal(SqlSource& db, const MeterInfo& meter, int limit);

struct RunRow {
    long long runId = 0;
    std::string started;
    std::string ended;
    std::string port;
    std::string result;
    std::string failure;
};
std::vector<RunRow> QueryRuns(SqlSource& db, const MeterInfo& meter, int limit);

struct CallRow {
    std::string placed;
    SqlValue connected;
    std::string ended;
    std::string modem;
    std::string number;
    long long lengthMs = 0;
    std::string result;
    std::string modemReply;
};
std::vector<CallRow> QueryMeterCalls(SqlSource& db, const MeterInfo& meter, int limit);

// Calls per UTC day ("YYYY-MM-DD") and modem and result, from the day given on, newest first.
struct CallDayRow {
    std::string day;
    std::string modem;
    std::string result;
    long long calls = 0;
    long long lengthMs = 0;
};
std::vector<CallDayRow> QueryCallDays(SqlSource& db, const std::string& fromDay);

struct StrangerRow {
    std::string service;
    std::string kind;
    std::string identifier;
    std::string address;
    std::string firstSeen;
    std::string lastSeen;
    long long attempts = 0;
};
std::vector<StrangerRow> QueryStrangers(SqlSource& db, int limit);

// What /metrics counts: label value and number.
struct Counted {
    std::string label;
    double value = 0;
};
struct StoreCounts {
    std::vector<Counted> runs;         // by result
    std::vector<Counted> records;      // by archive number
    std::vector<Counted> calls;        // by result
    std::vector<Counted> callSeconds;  // by result
    std::vector<Counted> connections;  // by state
    std::vector<Counted> strangers;    // attempts by kind
    SqlValue oldestMark;
};
StoreCounts QueryCounts(SqlSource& db);

}  // namespace trv4::web
