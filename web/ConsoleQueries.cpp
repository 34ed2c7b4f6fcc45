/*
 * Runs the console's SQL and turns the text rows that come back into the structs the pages use.
 * The functions read columns by position, so a SELECT list and the code that reads it must change
 * together. Text, Number and Real replace missing values with an empty string or zero; where null
 * must stay distinct, the SqlValue is passed on as it is. The per-meter functions take the
 * MeterInfo that QueryMeter finds, since records and runs are keyed by meter_id.
 */
#include "web/ConsoleQueries.h"

#include <stdexcept>

#include "store/RecordRows.h"

namespace trv4::web {
namespace {

std::string Text(const SqlValue& value) {
    return value.value_or("");
}

// std::stoll reads the leading whole number and ignores what follows, so "12.7" gives 12. Text
// without a number, or one out of range, throws and becomes 0 here.
long long Number(const SqlValue& value) {
    if (!value || value->empty()) return 0;
    try {
        return std::stoll(*value);
    } catch (const std::exception&) {
        return 0;
    }
}

// As Number, but with fractions kept; a 0 can also mean a missing or unreadable value.
double Real(const SqlValue& value) {
    if (!value || value->empty()) return 0;
    try {
        return std::stod(*value);
    } catch (const std::exception&) {
        return 0;
    }
}

// The fleet's rows before paging: one per meter with what its columns show and sort by. The
// newest run is found through runs_by_meter (meter_id, started) from its end, the marks by
// archive_marks' key.
constexpr const char* kFleetRows = R"sql(
SELECT m.serial_number, m.label, lr.port, lr.result, lr.failure_text,
       CAST(lr.ended AS TEXT) AS last_ended,
       (SELECT CAST(c.ended AS TEXT) FROM runs AS c
        WHERE c.meter_id = m.meter_id AND c.result = 'completed'
        ORDER BY c.started DESC, c.run_id DESC LIMIT 1) AS last_complete,
       (SELECT k.complete_up_to FROM archive_marks AS k
        WHERE k.meter_id = m.meter_id AND k.archive = 0) AS mark_hourly,
       (SELECT k.complete_up_to FROM archive_marks AS k
        WHERE k.meter_id = m.meter_id AND k.archive = 1) AS mark_daily,
       (SELECT k.complete_up_to FROM archive_marks AS k
        WHERE k.meter_id = m.meter_id AND k.archive = 2) AS mark_monthly,
       (SELECT k.complete_up_to FROM archive_marks AS k
        WHERE k.meter_id = m.meter_id AND k.archive = 3) AS mark_changes
FROM meters AS m
LEFT JOIN runs AS lr
       ON lr.run_id = (SELECT r.run_id FROM runs AS r WHERE r.meter_id = m.meter_id
                       ORDER BY r.started DESC, r.run_id DESC LIMIT 1)
WHERE ($1 = '' OR m.label LIKE $2 ESCAPE '\' OR CAST(m.serial_number AS TEXT) LIKE $2 ESCAPE '\'
       OR $3 LIKE '%,' || CAST(m.serial_number AS TEXT) || ',%')
  AND ($4 = '' OR lr.result = $4)
  AND ($5 = '' OR EXISTS (SELECT 1 FROM archive_marks AS k
                          WHERE k.meter_id = m.meter_id AND k.complete_up_to < $5)
       OR NOT EXISTS (SELECT 1 FROM archive_marks AS k WHERE k.meter_id = m.meter_id))
)sql";

// Sorted with empty values last either way, then by serial number.
std::string FleetOrder(FleetSort sort, bool descending) {
    // A column name can't be a bound parameter, so it is picked from fixed names, the output
    // columns of kFleetRows; an alias renamed there must be renamed here.
    const char* column = "f.serial_number";
    switch (sort) {
        case FleetSort::Serial:
            column = "f.serial_number";
            break;
        case FleetSort::Label:
            column = "f.label";
            break;
        case FleetSort::LastComplete:
            column = "f.last_complete";
            break;
        case FleetSort::Result:
            column = "f.result";
            break;
        case FleetSort::Hourly:
            column = "f.mark_hourly";
            break;
        case FleetSort::Daily:
            column = "f.mark_daily";
            break;
        case FleetSort::Monthly:
            column = "f.mark_monthly";
            break;
        case FleetSort::Changes:
            column = "f.mark_changes";
            break;
    }
    const std::string direction = descending ? " DESC" : " ASC";
    // False sorts before true, so nulls come last in both directions. Descending by Hourly gives
    // ORDER BY (f.mark_hourly IS NULL), f.mark_hourly DESC, f.serial_number DESC. The serial
    // number settles ties, which would otherwise let rows move between pages.
    return std::string(" ORDER BY (") + column + " IS NULL), " + column + direction +
           ", f.serial_number" + direction;
}

// Matches the text anywhere in a value, with LIKE's wildcards taken literally: 5_% becomes
// %5\_\%%. The backslash has to be the character that kFleetRows names in ESCAPE.
std::string LikePattern(const std::string& text) {
    std::string out = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out + "%";
}

}  // namespace

// An empty search, result or markBefore switches its condition off. A result filter leaves out
// meters without runs, whose joined result is null. Serial numbers are looked up in linkSerials
// with their commas, so meter 2 is not found in ",12,34,".
FleetPage QueryFleet(SqlSource& db, const FleetFilter& filter) {
    // The order is that of $1 to $7: the filter's five values have to come first, as the count
    // takes just those. Pages start at 1, so page 3 skips 2 * 200 = 400 rows.
    const std::vector<SqlParam> params{filter.search,
                                       LikePattern(filter.search),
                                       filter.linkSerials,
                                       filter.result,
                                       filter.markBefore,
                                       static_cast<long long>(kFleetPageRows),
                                       static_cast<long long>(filter.page - 1) * kFleetPageRows};
    FleetPage page;
    // PostgreSQL refuses a parameter that the text does not use: the count takes no paging.
    const auto total = db.Query(std::string("SELECT count(*) FROM (") + kFleetRows + ") AS f",
                                {params.begin(), params.begin() + 5});
    if (!total.empty()) page.total = Number(total[0][0]);
    const auto rows =
        db.Query(std::string("SELECT * FROM (") + kFleetRows + ") AS f" +
                     FleetOrder(filter.sort, filter.descending) + " LIMIT $6 OFFSET $7",
                 params);
    for (const SqlRow& row : rows) {
        FleetRow out;
        // Positions follow the SELECT list of kFleetRows: 5 is last_ended, 6 last_complete, and 7
        // to 10 the marks of archives 0 to 3.
        out.serial = static_cast<int>(Number(row[0]));
        out.label = Text(row[1]);
        out.lastPort = row[2];
        out.lastResult = row[3];
        out.lastFailure = Text(row[4]);
        out.lastEnded = row[5];
        out.lastComplete = row[6];
        for (std::size_t a = 0; a < 4; ++a) out.marks[a] = row[7 + a];
        page.rows.push_back(std::move(out));
    }
    // The call-in rows by serial number: no index leads there from a meter, so all at once.
    const auto states =
        db.Query("SELECT serial_number, state FROM call_in_connections ORDER BY updated", {});
    // The states come oldest first and each match overwrites the one before, so a meter's newest
    // row wins. A meter without rows keeps an empty callInState.
    for (FleetRow& row : page.rows)
        for (const SqlRow& state : states)
            if (Number(state[0]) == row.serial) row.callInState = state[1];
    return page;
}

// The counting query picks its meters with the same order, limit and offset as the list of
// serials, and the two must stay alike. A meter without records since fromDay is in serials but
// not in counts, because the join drops it.
CompletenessPage QueryCompleteness(SqlSource& db, const std::string& fromDay, int page) {
    CompletenessPage out;
    const auto total = db.Query("SELECT count(*) FROM meters", {});
    if (!total.empty()) out.total = Number(total[0][0]);
    const long long offset = static_cast<long long>(page - 1) * kFleetPageRows;
    for (const SqlRow& row : db.Query("SELECT serial_number FROM meters ORDER BY serial_number "
                                      "LIMIT $1 OFFSET $2",
                                      {static_cast<long long>(kFleetPageRows), offset}))
        out.serials.push_back(static_cast<int>(Number(row[0])));
    // Each meter's two archives by their key (meter_id, archive, record_time): ranges only.
    const auto counts = db.Query(R"sql(
SELECT m.serial_number, substr(r.record_time, 1, 10) AS day, r.archive, count(*)
FROM (SELECT meter_id, serial_number FROM meters ORDER BY serial_number
      LIMIT $1 OFFSET $2) AS m
JOIN archive_records AS r
  ON r.meter_id = m.meter_id AND r.archive IN (0, 1) AND r.record_time >= $3
GROUP BY m.serial_number, substr(r.record_time, 1, 10), r.archive
ORDER BY m.serial_number, day
)sql",
                                 {static_cast<long long>(kFleetPageRows), offset, fromDay});
    for (const SqlRow& row : counts) {
        const int serial = static_cast<int>(Number(row[0]));
        const std::string day = Text(row[1]);
        // Rows are sorted by meter and day, so the two archives of one day are neighbours and
        // share an entry: meter 12 with 24 records in archive 0 and 1 in archive 1 becomes one
        // DayCount, hourly 24 and daily 1.
        if (out.counts.empty() || out.counts.back().serial != serial ||
            out.counts.back().day != day)
            out.counts.push_back({serial, day, 0, 0});
        (Number(row[2]) == 0 ? out.counts.back().hourly : out.counts.back().daily) =
            static_cast<int>(Number(row[3]));
    }
    return out;
}

// An unknown serial number gives nullopt. The meterId found here is the key that the per-meter
// queries below bind.
std::optional<MeterInfo> QueryMeter(SqlSource& db, int serial) {
    const auto rows =
        db.Query("SELECT meter_id, serial_number, year, label FROM meters WHERE serial_number = $1",
                 {static_cast<long long>(serial)});
    if (rows.empty()) return std::nullopt;
    return MeterInfo{Number(rows[0][0]), static_cast<int>(Number(rows[0][1])),
                     static_cast<int>(Number(rows[0][2])), Text(rows[0][3])};
}

// Reads the column headings first, then the records with one row per field, sorted so that a
// record's fields arrive together and by position.
StoredArchive QueryArchive(SqlSource& db, const MeterInfo& meter, int archive,
                           const std::string& from, const std::string& to) {
    StoredArchive out;
    out.archive = archive;
    const SqlParam id = meter.meterId;
    const SqlParam which = static_cast<long long>(archive);
    for (const SqlRow& row : db.Query("SELECT name, unit FROM archive_columns "
                                      "WHERE meter_id = $1 AND archive = $2 ORDER BY position",
                                      {id, which})) {
        out.names.push_back(Text(row[0]));
        out.units.push_back(Text(row[1]));
    }
    const auto rows = db.Query(R"sql(
SELECT r.record_time, r.record_number, r.abnormal, v.position, v.text
FROM archive_records AS r
LEFT JOIN record_values AS v
       ON v.meter_id = r.meter_id AND v.archive = r.archive
      AND v.record_time = r.record_time AND v.record_number = r.record_number
WHERE r.meter_id = $1 AND r.archive = $2
  AND ($3 = '' OR r.record_time >= $3) AND ($4 = '' OR r.record_time <= $4)
ORDER BY r.record_time, r.record_number, v.position
)sql",
                               {id, which, from, to});
    // The LEFT JOIN keeps a record that has no values, as one row with a null position; it is
    // handed on without a text.
    for (const SqlRow& row : rows)
        AddRecordRow(out.records,
                     {Text(row[0]), Number(row[1]), Text(row[2]), row[3] ? row[4] : std::nullopt});
    // Headings are dropped too, so they never come back without records.
    if (out.records.empty()) {
        out.names.clear();
        out.units.clear();
    }
    return out;
}

// Finds the field through its name in archive_columns, as values are stored by position. Null
// values are skipped in the SQL, since Real would turn them into zeros in the series. An unknown
// column name gives an empty list.
std::vector<TimedValue> QueryFieldValues(SqlSource& db, const MeterInfo& meter, int archive,
                                         const std::string& column, const std::string& from,
                                         const std::string& to) {
    std::vector<TimedValue> out;
    const auto rows = db.Query(R"sql(
SELECT v.record_time, v.value
FROM archive_columns AS c
JOIN record_values AS v
  ON v.meter_id = c.meter_id AND v.archive = c.archive AND v.position = c.position
WHERE c.meter_id = $1 AND c.archive = $2 AND c.name = $3 AND v.value IS NOT NULL
  AND ($4 = '' OR v.record_time >= $4) AND ($5 = '' OR v.record_time <= $5)
ORDER BY v.record_time, v.record_number
)sql",
                               {meter.meterId, static_cast<long long>(archive), column, from, to});
    for (const SqlRow& row : rows) out.push_back({Text(row[0]), Real(row[1])});
    return out;
}

std::optional<std::string> QueryNewestRecord(SqlSource& db, const MeterInfo& meter, int archive) {
    const auto rows = db.Query(
        "SELECT max(record_time) FROM archive_records WHERE meter_id = $1 AND archive = $2",
        {meter.meterId, static_cast<long long>(archive)});
    // max() over no records still returns one row, holding null, so the value has to be checked
    // too.
    if (rows.empty() || !rows[0][0]) return std::nullopt;
    return rows[0][0];
}

// The inner SELECT picks the newest runs, and the outer ORDER BY turns them round. A run without
// current values still uses up a place: with runs = 3 and nothing stored for one of them, samples
// of two runs come back.
std::vector<CurrentSample> QueryCurrentValues(SqlSource& db, const MeterInfo& meter, int runs) {
    std::vector<CurrentSample> out;
    const auto rows = db.Query(R"sql(
SELECT CAST(r.ended AS TEXT), v.caption, v.text, v.value
FROM current_values AS v
JOIN runs AS r ON r.run_id = v.run_id
WHERE r.run_id IN (SELECT n.run_id FROM runs AS n WHERE n.meter_id = $1
                   ORDER BY n.started DESC, n.run_id DESC LIMIT $2)
ORDER BY r.started, r.run_id, v.position
)sql",
                               {meter.meterId, static_cast<long long>(runs)});
    for (const SqlRow& row : rows)
        out.push_back({Text(row[0]), Text(row[1]), Text(row[2]), row[3]});
    return out;
}

// Archive 0 is the hourly one, as in QueryCompleteness. The test abnormal <> '' also drops nulls,
// for which the comparison isn't true.
std::vector<AbnormalRow> QueryAbnormal(SqlSource& db, const MeterInfo& meter, int limit) {
    std::vector<AbnormalRow> out;
    for (const SqlRow& row : db.Query("SELECT record_time, abnormal FROM archive_records "
                                      "WHERE meter_id = $1 AND archive = 0 AND abnormal <> '' "
                                      "ORDER BY record_time DESC LIMIT $2",
                                      {meter.meterId, static_cast<long long>(limit)}))
        out.push_back({Text(row[0]), Text(row[1])});
    return out;
}

// run_id breaks the tie between runs that started at the same time, as in kFleetRows, so the first
// row here is the run the fleet shows as the last.
std::vector<RunRow> QueryRuns(SqlSource& db, const MeterInfo& meter, int limit) {
    std::vector<RunRow> out;
    for (const SqlRow& row :
         db.Query("SELECT run_id, CAST(started AS TEXT), CAST(ended AS TEXT), port, result, "
                  "failure_text FROM runs WHERE meter_id = $1 "
                  "ORDER BY started DESC, run_id DESC LIMIT $2",
                  {meter.meterId, static_cast<long long>(limit)}))
        out.push_back(
            {Number(row[0]), Text(row[1]), Text(row[2]), Text(row[3]), Text(row[4]), Text(row[5])});
    return out;
}

// A call is tied to a meter through its run, so a call without a matching run isn't listed here,
// though QueryCallDays counts it.
std::vector<CallRow> QueryMeterCalls(SqlSource& db, const MeterInfo& meter, int limit) {
    std::vector<CallRow> out;
    for (const SqlRow& row : db.Query(R"sql(
SELECT CAST(c.placed AS TEXT), CAST(c.connected AS TEXT), CAST(c.ended AS TEXT), c.modem,
       c.number, c.length_ms, c.result, c.modem_reply
FROM calls AS c JOIN runs AS r ON r.run_id = c.run_id
WHERE r.meter_id = $1
ORDER BY c.placed DESC, c.call_id DESC LIMIT $2
)sql",
                                      {meter.meterId, static_cast<long long>(limit)}))
        out.push_back({Text(row[0]), row[1], Text(row[2]), Text(row[3]), Text(row[4]),
                       Number(row[5]), Text(row[6]), Text(row[7])});
    return out;
}

// The bound gets " 00:00:00" so that calls from the start of fromDay on are counted. sum() skips
// null lengths; a group with nothing but nulls gives null, which Number makes 0.
std::vector<CallDayRow> QueryCallDays(SqlSource& db, const std::string& fromDay) {
    std::vector<CallDayRow> out;
    for (const SqlRow& row : db.Query(R"sql(
SELECT substr(CAST(placed AS TEXT), 1, 10) AS day, modem, result, count(*), sum(length_ms)
FROM calls
WHERE placed >= $1
GROUP BY substr(CAST(placed AS TEXT), 1, 10), modem, result
ORDER BY day DESC, modem, result
)sql",
                                      {fromDay + " 00:00:00"}))
        out.push_back({Text(row[0]), Text(row[1]), Text(row[2]), Number(row[3]), Number(row[4])});
    return out;
}

std::vector<StrangerRow> QueryStrangers(SqlSource& db, int limit) {
    std::vector<StrangerRow> out;
    for (const SqlRow& row : db.Query(R"sql(
SELECT service, kind, identifier, address, CAST(first_seen AS TEXT), CAST(last_seen AS TEXT),
       attempts
FROM call_in_unknown
ORDER BY last_seen DESC, kind, identifier, address LIMIT $1
)sql",
                                      {static_cast<long long>(limit)}))
        out.push_back({Text(row[0]), Text(row[1]), Text(row[2]), Text(row[3]), Text(row[4]),
                       Text(row[5]), Number(row[6])});
    return out;
}

StoreCounts QueryCounts(SqlSource& db) {
    StoreCounts out;
    // Runs one grouped query and adds a Counted per row: column 0 is the label, valueColumn picks
    // the number and scale multiplies it.
    const auto counted = [&db](const char* sql, std::vector<Counted>& into, int valueColumn,
                               double scale) {
        for (const SqlRow& row : db.Query(sql, {}))
            into.push_back(
                {Text(row[0]), Real(row[static_cast<std::size_t>(valueColumn)]) * scale});
    };
    counted("SELECT result, count(*) FROM runs GROUP BY result ORDER BY result", out.runs, 1, 1);
    counted("SELECT archive, count(*) FROM archive_records GROUP BY archive ORDER BY archive",
            out.records, 1, 1);
    counted("SELECT result, count(*), sum(length_ms) FROM calls GROUP BY result ORDER BY result",
            out.calls, 1, 1);
    // The same query as for calls, read from column 2, the summed milliseconds: 12500 * 0.001
    // gives 12.5 seconds.
    counted("SELECT result, count(*), sum(length_ms) FROM calls GROUP BY result ORDER BY result",
            out.callSeconds, 2, 0.001);
    counted("SELECT state, count(*) FROM call_in_connections GROUP BY state ORDER BY state",
            out.connections, 1, 1);
    counted("SELECT kind, sum(attempts) FROM call_in_unknown GROUP BY kind ORDER BY kind",
            out.strangers, 1, 1);
    // min() over an empty table gives a row with null, which leaves oldestMark empty.
    const auto oldest = db.Query("SELECT min(complete_up_to) FROM archive_marks", {});
    if (!oldest.empty()) out.oldestMark = oldest[0][0];
    return out;
}

}  // namespace trv4::web
