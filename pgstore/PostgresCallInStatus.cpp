/*
 * Keeps the call-in state of services, their meters and unknown callers in PostgreSQL tables and
 * reads it back as a report. Write turns one update into a single transaction, from clearing old
 * rows through the upserts to trimming old strangers. Read gathers three queries into a
 * CallInStatusReport, and AddLastReadings adds the newest run to rows the caller already has. The
 * methods share one connection, which carries one transaction at a time, so calls must not
 * overlap.
 */
#include "pgstore/PostgresCallInStatus.h"

#include <pqxx/pqxx>

#include "pgstore/PostgresArrays.h"
#include "pgstore/PostgresSchema.h"
#include "pgstore/PostgresStore.h"
#include "store/StoredText.h"

namespace trv4 {
namespace {

std::optional<std::string> TimeParameter(const std::optional<WallTime>& when) {
    if (!when) return std::nullopt;
    return UtcText(*when);
}

// The way back from TimeParameter. The NULL test comes first because as<std::string>() throws on a
// NULL field.
std::optional<WallTime> TimeField(const pqxx::field& field) {
    if (field.is_null()) return std::nullopt;
    return TimeOfUtcText(field.as<std::string>());
}

}  // namespace

// address_ is declared before connection_, so it is parsed by the time the connection is made from
// it; the members must stay in that order.
PostgresCallInStatus::PostgresCallInStatus(const std::string& store)
    : address_(ParsePostgresAddress(store)), connection_(ConnectPostgres(address_)) {
    WithPostgresErrors(address_, "making the tables",
                       [&] { UpgradePostgresSchema(*connection_, address_.shown.c_str()); });
}

PostgresCallInStatus::~PostgresCallInStatus() = default;

// The steps run in a fixed order inside one transaction: clear, upsert, refresh, forget, trim. An
// exception before the commit rolls all of it back, so other boxes see either the old state or the
// new one.
void PostgresCallInStatus::Write(const CallInStatusUpdate& update) {
    WithPostgresErrors(address_, "writing the call-in status", [&] {
        const std::string& service = update.service.service;
        const std::string now = UtcText(update.service.updated);
        pqxx::work transaction(*connection_);
        // With replace, a meter or stranger absent from this update disappears; without it, absent
        // rows stay and those sent are merged in. This must run before the inserts, or it would
        // delete them too.
        if (update.replace) {
            transaction.exec_params("DELETE FROM call_in_connections WHERE service = $1", service);
            transaction.exec_params("DELETE FROM call_in_unknown WHERE service = $1", service);
        }
        // One row per service: a later write overwrites the other columns, so an empty stopped
        // sets an earlier stop time back to NULL.
        transaction.exec_params(
            "INSERT INTO call_in_services (service, started, stopped, listening, connections, "
            "identifying, updated) VALUES ($1, $2, $3, $4, $5, $6, $7) "
            "ON CONFLICT (service) DO UPDATE SET started = excluded.started, "
            "stopped = excluded.stopped, listening = excluded.listening, "
            "connections = excluded.connections, identifying = excluded.identifying, "
            "updated = excluded.updated",
            service, UtcText(update.service.started), TimeParameter(update.service.stopped),
            update.service.listening, update.service.connections, update.service.identifying, now);
        // The rows go as parallel arrays that unnest joins by position: element 3 of each array
        // makes row 3. Each pass must add one element to every vector, or values would land beside
        // the wrong meter.
        if (!update.meters.empty()) {
            std::vector<std::string> serials, ids, states, addresses, since;
            for (const CallInMeterRow& row : update.meters) {
                serials.push_back(std::to_string(row.serialNumber));
                ids.push_back(row.callInId);
                states.push_back(std::string(StoredTextOf(kCallInStates, row.state)));
                addresses.push_back(row.address);
                // TextArray takes plain strings and cannot express NULL, so a missing time travels
                // as a marker text that NULLIF in the statement turns into NULL before the cast.
                since.push_back(row.connectedSince ? UtcText(*row.connectedSince) : "");
            }
            // A serial number may occur only once in update.meters: PostgreSQL refuses an ON
            // CONFLICT DO UPDATE that would touch the same row twice in one statement, and the
            // whole write would fail.
            transaction.exec_params(
                "INSERT INTO call_in_connections (service, serial_number, call_in_id, state, "
                "address, connected_since, updated) "
                "SELECT $1, u.serial, u.id, u.state, u.address, "
                "       NULLIF(u.since, '')::timestamp, $2 "
                "FROM unnest($3::int[], $4::text[], $5::text[], $6::text[], $7::text[]) "
                "  AS u(serial, id, state, address, since) "
                "ON CONFLICT (service, serial_number) DO UPDATE SET "
                "call_in_id = excluded.call_in_id, state = excluded.state, "
                "address = excluded.address, connected_since = excluded.connected_since, "
                "updated = excluded.updated",
                service, now, TextArray(serials), TextArray(ids), TextArray(states),
                TextArray(addresses), TextArray(since));
        }
        // Kind, identifier and address together are the key, so one identifier calling from two
        // addresses makes two rows. attempts is overwritten, not added up: 5 stored and 7 sent
        // gives 7.
        if (!update.strangers.empty()) {
            std::vector<std::string> kinds, identifiers, addresses, first, last, attempts;
            for (const StrangerRow& row : update.strangers) {
                kinds.push_back(std::string(StoredTextOf(kStrangerKinds, row.kind)));
                identifiers.push_back(row.identifier);
                addresses.push_back(row.address);
                first.push_back(UtcText(row.firstSeen));
                last.push_back(UtcText(row.lastSeen));
                attempts.push_back(std::to_string(row.attempts));
            }
            transaction.exec_params(
                "INSERT INTO call_in_unknown (service, kind, identifier, address, first_seen, "
                "last_seen, attempts, updated) "
                "SELECT $1, u.kind, u.identifier, u.address, u.first_seen, u.last_seen, "
                "       u.attempts, $2 "
                "FROM unnest($3::text[], $4::text[], $5::text[], $6::timestamp[], "
                "            $7::timestamp[], $8::bigint[]) "
                "  AS u(kind, identifier, address, first_seen, last_seen, attempts) "
                "ON CONFLICT (service, kind, identifier, address) DO UPDATE SET "
                "first_seen = excluded.first_seen, last_seen = excluded.last_seen, "
                "attempts = excluded.attempts, updated = excluded.updated",
                service, now, TextArray(kinds), TextArray(identifiers), TextArray(addresses),
                TextArray(first), TextArray(last), TextArray(attempts));
        }
        // Also stamps the service's rows that this update did not mention, so unchanged rows need
        // not be sent again to get a new time.
        if (update.refresh) {
            transaction.exec_params(
                "UPDATE call_in_connections SET updated = $1 WHERE service = $2", now, service);
            transaction.exec_params("UPDATE call_in_unknown SET updated = $1 WHERE service = $2",
                                    now, service);
        }
        // The limit itself is kept: with 12:00 given, a stranger last seen at 11:59 goes and one
        // last seen at 12:00 stays.
        if (update.forgetBefore) {
            transaction.exec_params(
                "DELETE FROM call_in_unknown WHERE service = $1 AND last_seen < $2", service,
                UtcText(*update.forgetBefore));
        }
        // Keeps the given number of most recently seen strangers, counting those inserted above.
        // With a limit of 2 and strangers last seen at 9:00, 10:00 and 11:00, the 9:00 row goes; a
        // limit of 0 removes them all.
        if (update.strangersKept) {
            transaction.exec_params(
                "DELETE FROM call_in_unknown WHERE service = $1 AND "
                "(kind, identifier, address) NOT IN (SELECT kind, identifier, address "
                "FROM call_in_unknown WHERE service = $1 ORDER BY last_seen DESC LIMIT $2)",
                service, static_cast<long long>(*update.strangersKept));
        }
        transaction.commit();
    });
}

// Values are taken by column index, so a change to a SELECT list must be matched in the loop below
// it.
CallInStatusReport PostgresCallInStatus::Read(const std::optional<std::string>& service) {
    return WithPostgresErrors(address_, "reading the call-in status", [&] {
        CallInStatusReport report;
        pqxx::read_transaction transaction(*connection_);
        // NULL: every service.
        const std::string which = " WHERE ($1::text IS NULL OR service = $1)";
        const pqxx::result services = transaction.exec_params(
            "SELECT service, started, stopped, listening, connections, identifying, updated "
            "FROM call_in_services" +
                which + " ORDER BY service",
            service);
        for (const auto& row : services) {
            CallInServiceRow out;
            out.service = row[0].as<std::string>();
            out.started = TimeField(row[1]).value_or(WallTime{});
            out.stopped = TimeField(row[2]);
            out.listening = row[3].as<std::string>();
            out.connections = row[4].as<int>();
            out.identifying = row[5].as<int>();
            out.updated = TimeField(row[6]).value_or(WallTime{});
            report.services.push_back(std::move(out));
        }
        // Meters come from call_in_status, not from call_in_connections, which Write fills; it
        // also offers last_read and last_result.
        const pqxx::result meters = transaction.exec_params(
            "SELECT service, serial_number, call_in_id, state, address, connected_since, "
            "updated, last_read, last_result FROM call_in_status" +
                which + " ORDER BY serial_number, service",
            service);
        for (const auto& row : meters) {
            CallInMeterRow out;
            out.service = row[0].as<std::string>();
            out.serialNumber = row[1].as<int>();
            out.callInId = row[2].as<std::string>();
            // A state text that is not in kCallInStates reads as Disconnected, so one odd row does
            // not spoil the report.
            out.state = ValueOfStored(kCallInStates, row[3].as<std::string>())
                            .value_or(CallInState::Disconnected);
            out.address = row[4].as<std::string>();
            out.connectedSince = TimeField(row[5]);
            out.updated = TimeField(row[6]).value_or(WallTime{});
            out.lastReadEnded = TimeField(row[7]);
            out.lastResult = row[8].is_null() ? std::string() : row[8].as<std::string>();
            report.meters.push_back(std::move(out));
        }
        const pqxx::result strangers = transaction.exec_params(
            "SELECT service, kind, identifier, address, first_seen, last_seen, attempts, "
            "updated FROM call_in_unknown" +
                which + " ORDER BY last_seen DESC, service, kind, identifier",
            service);
        for (const auto& row : strangers) {
            StrangerRow out;
            out.service = row[0].as<std::string>();
            out.kind = ValueOfStored(kStrangerKinds, row[1].as<std::string>())
                           .value_or(StrangerKind::Unknown);
            out.identifier = row[2].as<std::string>();
            out.address = row[3].as<std::string>();
            out.firstSeen = TimeField(row[4]).value_or(WallTime{});
            out.lastSeen = TimeField(row[5]).value_or(WallTime{});
            out.attempts = row[6].as<long long>();
            out.updated = TimeField(row[7]).value_or(WallTime{});
            report.strangers.push_back(std::move(out));
        }
        return report;
    });
}

// Changes the caller's rows in place, with one query for each meter. Newest means the latest
// start, the higher run_id winning a tie: of runs started at 10:00 and 11:00 the second counts,
// even if the first ended later.
void PostgresCallInStatus::AddLastReadings(std::vector<CallInMeterRow>& meters) {
    WithPostgresErrors(address_, "reading the newest readings", [&] {
        pqxx::read_transaction transaction(*connection_);
        for (CallInMeterRow& row : meters) {
            const pqxx::result newest = transaction.exec_params(
                "SELECT r.ended, r.result FROM runs AS r JOIN meters AS m USING (meter_id) "
                "WHERE m.serial_number = $1 ORDER BY r.started DESC, r.run_id DESC LIMIT 1",
                row.serialNumber);
            // A meter with no runs keeps the values it came with.
            if (newest.empty()) continue;
            row.lastReadEnded = TimeField(newest[0][0]);
            row.lastResult = newest[0][1].as<std::string>();
        }
    });
}

}  // namespace trv4
