/*
 * Keeps the state of call-in services in three SQLite tables and reads it back as a report. Write
 * turns one update into deletes, upserts and trims inside a single transaction, so a reader on
 * another connection sees the state before it or after it. Read runs three queries, for services,
 * meters and strangers, each narrowed to one service when a name is given. AddLastReadings fills
 * in the newest run for meter rows the caller already holds. Times go in and out as UTC text, with
 * SQL NULL standing for a time that is not there, and enum values as the stored texts of their
 * lists.
 */
#include "store/SqliteCallInStatus.h"

#include "store/StoredText.h"

namespace trv4 {
namespace {

// Returns the statement as Bind does, so a time that may be missing fits into a chain of bindings.
SqliteStatement& BindTime(SqliteStatement& statement, int index,
                          const std::optional<WallTime>& when) {
    if (!when) return statement.BindNull(index);
    return statement.Bind(index, UtcText(*when));
}

// The reverse of BindTime: NULL comes back as nothing. The NULL test has to come first, because
// Text gives an empty string for NULL and that would go to the time parser.
std::optional<WallTime> TimeColumn(const SqliteStatement& statement, int column) {
    if (statement.IsNull(column)) return std::nullopt;
    return TimeOfUtcText(statement.Text(column));
}

}  // namespace

SqliteCallInStatus::SqliteCallInStatus(const std::string& path) : store_(path) {}

void SqliteCallInStatus::Write(const CallInStatusUpdate& update) {
    SqliteDatabase& db = store_.Database();
    const std::string& service = update.service.service;
    // One text for the whole update, so every row written or refreshed here carries the same
    // updated time.
    const std::string now = UtcText(update.service.updated);
    // Taken before the first delete. If any statement below throws, the destructor rolls back and
    // the rows removed for a replace are there again.
    SqliteTransaction transaction(db);
    // A replace drops this service's connections and strangers, so those missing from the update
    // do not linger. Rows of other services sharing the store stay, and so does the service's own
    // row, which the upsert below renews.
    if (update.replace) {
        for (const char* table : {"call_in_connections", "call_in_unknown"}) {
            // A table name cannot be a bound parameter, so it is joined into the text from the
            // fixed list above; the service name is bound.
            SqliteStatement forget(db, std::string("DELETE FROM ") + table + " WHERE service = ?");
            forget.Bind(1, service).Run();
        }
    }
    // The service's row goes in before its meters and strangers, as both tables reference
    // call_in_services. DO UPDATE changes an existing row in place instead of deleting and
    // inserting it, so rows that refer to it keep their parent.
    SqliteStatement own(db,
                        "INSERT INTO call_in_services (service, started, stopped, listening, "
                        "connections, identifying, updated) VALUES (?, ?, ?, ?, ?, ?, ?) "
                        "ON CONFLICT (service) DO UPDATE SET started = excluded.started, "
                        "stopped = excluded.stopped, listening = excluded.listening, "
                        "connections = excluded.connections, "
                        "identifying = excluded.identifying, updated = excluded.updated");
    own.Bind(1, service).Bind(2, UtcText(update.service.started));
    // A service that runs again after a stop has no stopped time: the NULL bound here reaches the
    // old row through excluded.stopped and clears the earlier time.
    BindTime(own, 3, update.service.stopped)
        .Bind(4, update.service.listening)
        .Bind(5, static_cast<long long>(update.service.connections))
        .Bind(6, static_cast<long long>(update.service.identifying))
        .Bind(7, now)
        .Run();

    // Prepared once and run for each meter. A meter has one row per service, so a second update
    // for serial number 1001 from the same service overwrites the first, while another service may
    // hold its own row for 1001.
    SqliteStatement meter(db,
                          "INSERT INTO call_in_connections (service, serial_number, call_in_id, "
                          "state, address, connected_since, updated) VALUES (?, ?, ?, ?, ?, ?, ?) "
                          "ON CONFLICT (service, serial_number) DO UPDATE SET "
                          "call_in_id = excluded.call_in_id, state = excluded.state, "
                          "address = excluded.address, "
                          "connected_since = excluded.connected_since, updated = excluded.updated");
    for (const CallInMeterRow& row : update.meters) {
        // Run clears the bindings at the end of each pass, so all seven parameters have to be
        // bound again for every row; one left out would be written as NULL. The state text must be
        // among those the table's CHECK allows, which the version 4 schema builds from the same
        // kCallInStates.
        meter.Bind(1, service)
            .Bind(2, static_cast<long long>(row.serialNumber))
            .Bind(3, row.callInId)
            .Bind(4, std::string(StoredTextOf(kCallInStates, row.state)))
            .Bind(5, row.address);
        BindTime(meter, 6, row.connectedSince).Bind(7, now).Run();
    }
    // The same kind, identifier and address seen again falls on the same row. Its values are
    // replaced, not added up: with 3 attempts stored and 5 in the update, the row ends with 5, so
    // the update has to carry totals.
    SqliteStatement stranger(db,
                             "INSERT INTO call_in_unknown (service, kind, identifier, address, "
                             "first_seen, last_seen, attempts, updated) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
                             "ON CONFLICT (service, kind, identifier, address) DO UPDATE SET "
                             "first_seen = excluded.first_seen, last_seen = excluded.last_seen, "
                             "attempts = excluded.attempts, updated = excluded.updated");
    for (const StrangerRow& row : update.strangers) {
        stranger.Bind(1, service)
            .Bind(2, std::string(StoredTextOf(kStrangerKinds, row.kind)))
            .Bind(3, row.identifier)
            .Bind(4, row.address)
            .Bind(5, UtcText(row.firstSeen))
            .Bind(6, UtcText(row.lastSeen))
            .Bind(7, row.attempts)
            .Bind(8, now)
            .Run();
    }
    // Stamps all rows of the service, including those this update does not list, so unchanged rows
    // still show that the service is alive without being sent again.
    if (update.refresh) {
        for (const char* table : {"call_in_connections", "call_in_unknown"}) {
            SqliteStatement refresh(
                db, std::string("UPDATE ") + table + " SET updated = ? WHERE service = ?");
            refresh.Bind(1, now).Bind(2, service).Run();
        }
    }
    // Compares texts, which works as long as UtcText gives texts that sort in time order. A
    // stranger last seen exactly at the limit stays.
    if (update.forgetBefore) {
        SqliteStatement forget(db,
                               "DELETE FROM call_in_unknown WHERE service = ? AND last_seen < ?");
        forget.Bind(1, service).Bind(2, UtcText(*update.forgetBefore)).Run();
    }
    // Runs after the new rows are in and the old ones forgotten, so the count is of what is really
    // left. With 2 to keep and strangers last seen at 10:00, 11:00 and 12:00, the one of 10:00
    // goes. A count of 0 is still a set value and removes all of the service's strangers. The
    // parameters are numbered because the service is used twice but bound once.
    if (update.strangersKept) {
        SqliteStatement trim(db,
                             "DELETE FROM call_in_unknown WHERE service = ?1 AND "
                             "(kind, identifier, address) NOT IN (SELECT kind, identifier, address "
                             "FROM call_in_unknown WHERE service = ?1 "
                             "ORDER BY last_seen DESC LIMIT ?2)");
        trim.Bind(1, service).Bind(2, static_cast<long long>(*update.strangersKept)).Run();
    }
    transaction.Commit();
}

// Without a service name the report covers every service in the store. A name that is not stored
// gives empty lists, not an error.
CallInStatusReport SqliteCallInStatus::Read(const std::optional<std::string>& service) {
    SqliteDatabase& db = store_.Database();
    CallInStatusReport report;
    // The same condition serves all three queries. When it is empty the statements have no
    // parameter, and binding one would fail, hence the test before each Bind.
    const std::string which = service ? " WHERE service = ?1" : "";
    SqliteStatement services(db,
                             "SELECT service, started, stopped, listening, connections, "
                             "identifying, updated FROM call_in_services" +
                                 which + " ORDER BY service");
    if (service) services.Bind(1, *service);
    while (services.Step()) {
        CallInServiceRow row;
        row.service = services.Text(0);
        // The column is NOT NULL, so the fallback is for a text that yields no time: the row is
        // still reported, with a default WallTime. For stopped, by contrast, nothing is a meaning
        // of its own and is passed on.
        row.started = TimeColumn(services, 1).value_or(WallTime{});
        row.stopped = TimeColumn(services, 2);
        row.listening = services.Text(3);
        row.connections = static_cast<int>(services.Integer(4));
        row.identifying = static_cast<int>(services.Integer(5));
        row.updated = TimeColumn(services, 6).value_or(WallTime{});
        report.services.push_back(std::move(row));
    }
    // Reads the view, not the table, for the last two columns. The view joins runs from the left,
    // so a meter never read still has its row, with no lastReadEnded and an empty lastResult.
    SqliteStatement meters(db,
                           "SELECT service, serial_number, call_in_id, state, address, "
                           "connected_since, updated, last_read, last_result FROM call_in_status" +
                               which + " ORDER BY serial_number, service");
    if (service) meters.Bind(1, *service);
    while (meters.Step()) {
        CallInMeterRow row;
        row.service = meters.Text(0);
        row.serialNumber = static_cast<int>(meters.Integer(1));
        row.callInId = meters.Text(2);
        // A stored text that is not in the list reads as Disconnected, so one odd row does not
        // stop the whole report.
        row.state =
            ValueOfStored(kCallInStates, meters.Text(3)).value_or(CallInState::Disconnected);
        row.address = meters.Text(4);
        row.connectedSince = TimeColumn(meters, 5);
        row.updated = TimeColumn(meters, 6).value_or(WallTime{});
        row.lastReadEnded = TimeColumn(meters, 7);
        row.lastResult = meters.Text(8);
        report.meters.push_back(std::move(row));
    }
    // Newest first; the further columns settle the order of strangers last seen at the same time.
    SqliteStatement strangers(db,
                              "SELECT service, kind, identifier, address, first_seen, last_seen, "
                              "attempts, updated FROM call_in_unknown" +
                                  which + " ORDER BY last_seen DESC, service, kind, identifier");
    if (service) strangers.Bind(1, *service);
    while (strangers.Step()) {
        StrangerRow row;
        row.service = strangers.Text(0);
        row.kind = ValueOfStored(kStrangerKinds, strangers.Text(1)).value_or(StrangerKind::Unknown);
        row.identifier = strangers.Text(2);
        row.address = strangers.Text(3);
        row.firstSeen = TimeColumn(strangers, 4).value_or(WallTime{});
        row.lastSeen = TimeColumn(strangers, 5).value_or(WallTime{});
        row.attempts = strangers.Integer(6);
        row.updated = TimeColumn(strangers, 7).value_or(WallTime{});
        report.strangers.push_back(std::move(row));
    }
    return report;
}

void SqliteCallInStatus::AddLastReadings(std::vector<CallInMeterRow>& meters) {
    // Picks the newest run as the view call_in_status does: by start time, then by run_id. Of runs
    // 7 and 8 that both started at 10:00:00, run 8 counts. The two have to change together, or the
    // same meter would show different readings.
    SqliteStatement newest(store_.Database(),
                           "SELECT r.ended, r.result FROM runs AS r JOIN meters AS m "
                           "USING (meter_id) WHERE m.serial_number = ? "
                           "ORDER BY r.started DESC, r.run_id DESC LIMIT 1");
    for (CallInMeterRow& row : meters) {
        newest.Bind(1, static_cast<long long>(row.serialNumber));
        // A meter that is not in the store, or has no run yet, keeps whatever its row held before.
        if (newest.Step()) {
            row.lastReadEnded = TimeColumn(newest, 0);
            row.lastResult = newest.Text(1);
        }
        // Step has stopped on a row, and SQLite refuses new bindings on a statement in the middle
        // of its run, so the reset must come before the next meter.
        newest.Reset();
    }
}

}  // namespace trv4
