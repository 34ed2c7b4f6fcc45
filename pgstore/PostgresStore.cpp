/*
 * Saves meter readings to PostgreSQL and reads archive records and complete-up-to marks back.
 * SaveReading writes a whole reading in one transaction: the meter, the run, its calls and current
 * values, then each archive with its columns, records, fields and mark. A record is known by
 * meter, archive, time and number, and the first reading to bring it keeps it. The meter's row
 * serves as the lock that makes saves and mark changes for one meter take turns. ConnectPostgres
 * also serves the other classes that work on such a store.
 */
#include "pgstore/PostgresStore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <pqxx/pqxx>
#include <set>

#include "pgstore/PostgresArrays.h"
#include "pgstore/PostgresSchema.h"
#include "store/FieldNumber.h"
#include "store/RecordRows.h"
#include "store/StoredText.h"

namespace trv4 {
namespace {

// libpq's texts end in a line feed and may run over lines (DETAIL, HINT): one line for the log.
std::string OneLine(std::string text) {
    // Line feeds and tabs become blanks, the end is trimmed and runs of blanks shrink to one: "no
    // right", a line feed, a tab and "on runs" give "no right on runs".
    for (char& c : text) {
        if (c == '\n' || c == '\t') c = ' ';
    }
    const auto last = text.find_last_not_of(' ');
    text.erase(last == std::string::npos ? 0 : last + 1);
    std::string out;
    for (char c : text) {
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
    }
    return out;
}

}  // namespace

// The message names the store by address.shown and the step by doing, then gives the reason and,
// for two kinds of error, advice. The kind is found by dynamic_cast, so the caught exception
// itself must be passed, not a copy cut down to std::exception.
StoreError PostgresFailure(const PostgresAddress& address, const char* doing,
                           const std::exception& error) {
    std::string reason = error.what();
    // The server's excerpt of the statement ("LINE 2: CREATE TABLE ... ^") says nothing to
    // the user.
    if (const std::size_t line = reason.find("\nLINE "); line != std::string::npos) {
        // Cuts to the end of the text. This must come before OneLine, which would turn the line
        // feed the search looks for into a blank.
        reason.erase(line);
    }
    reason = OneLine(reason);
    std::string advice;
    const auto* sql = dynamic_cast<const pqxx::sql_error*>(&error);
    if (sql != nullptr) {
        if (dynamic_cast<const pqxx::insufficient_privilege*>(&error) != nullptr ||
            sql->sqlstate() == "42501") {
            advice =
                "; the database user lacks a right: trv4-poll needs CREATE on the schema "
                "(or a schema made for it once by its owner) and the right to write its "
                "tables";
        }
    } else if (dynamic_cast<const pqxx::broken_connection*>(&error) != nullptr) {
        advice = "; the connection to the server was lost, nothing of this reading was kept";
    }
    return StoreError("Store " + address.shown + " (" + doing + "): " + reason + advice);
}

// The settings below hold for this one session, so a connection opened any other way would lack
// them. A failure while making them is reported as a failed connection too.
std::unique_ptr<pqxx::connection> ConnectPostgres(const PostgresAddress& address) {
    try {
        auto connection = std::make_unique<pqxx::connection>(address.conninfo);
        // Notices ("already exists, skipping") are not the user's business.
        connection->set_variable("client_min_messages", "warning");
        // A box whose transaction holds a lock does not hold it for long (a reading's save, a
        // schema change): a wait past this is a fault, told instead of waited out.
        connection->set_variable("lock_timeout", "'60s'");
        return connection;
    } catch (const std::exception& error) {
        throw StoreError("Cannot connect to the store " + address.shown + ": " +
                         OneLine(error.what()));
    }
}

PostgresStore::PostgresStore(const std::string& store)
    : address_(ParsePostgresAddress(store)), connection_(ConnectPostgres(address_)) {
    WithPostgresErrors(address_, "making the tables",
                       [&] { UpgradePostgresSchema(*connection_, address_.shown.c_str()); });
}

PostgresStore::~PostgresStore() = default;

// An unknown meter and a meter without a mark both give an empty result.
std::optional<std::string> PostgresStore::CompleteUpTo(int serialNumber, int archive) {
    return WithPostgresErrors(address_, "complete-up-to mark", [&]() -> std::optional<std::string> {
        pqxx::read_transaction transaction(*connection_);
        const pqxx::result mark = transaction.exec_params(
            "SELECT k.complete_up_to FROM archive_marks AS k JOIN meters AS m USING (meter_id) "
            "WHERE m.serial_number = $1 AND k.archive = $2",
            serialNumber, archive);
        if (mark.empty()) return std::nullopt;
        return mark[0][0].as<std::string>();
    });
}

// Sets the mark to just what is given, even to an earlier one, while SaveReading only moves it
// forward. Passing no mark deletes the row. False means the meter is unknown, and nothing is
// changed then.
bool PostgresStore::SetCompleteUpTo(int serialNumber, int archive,
                                    const std::optional<std::string>& mark) {
    return WithPostgresErrors(address_, "setting a complete-up-to mark", [&] {
        pqxx::work transaction(*connection_);
        // Locks the same row that SaveReading's upsert locks, so this change waits for a save of
        // the same meter that is under way.
        const pqxx::result meter = transaction.exec_params(
            "SELECT meter_id FROM meters WHERE serial_number = $1 FOR UPDATE", serialNumber);
        if (meter.empty()) return false;
        const long long meterId = meter[0][0].as<long long>();
        if (mark) {
            transaction.exec_params(
                "INSERT INTO archive_marks (meter_id, archive, complete_up_to) "
                "VALUES ($1, $2, $3) ON CONFLICT (meter_id, archive) DO UPDATE "
                "SET complete_up_to = excluded.complete_up_to",
                meterId, archive, *mark);
        } else {
            transaction.exec_params(
                "DELETE FROM archive_marks WHERE meter_id = $1 AND archive = $2", meterId, archive);
        }
        transaction.commit();
        return true;
    });
}

// An exception before the commit keeps nothing of the reading. The publishing trigger's row also
// becomes visible only at the commit, so no box can claim a run before its records are there. The
// meter's upsert updates on conflict because DO NOTHING would return no meter_id for a known
// meter.
SaveSummary PostgresStore::SaveReading(const MeterReading& reading) {
    return WithPostgresErrors(address_, "saving a reading", [&] {
        SaveSummary summary;
        pqxx::work transaction(*connection_);
        // The meter's row stays locked until the commit, so two boxes that save the same meter
        // at once take turns and each sees what the other kept.
        const long long meterId =
            transaction
                .exec_params(
                    "INSERT INTO meters (serial_number, year, label) VALUES ($1, $2, $3) "
                    "ON CONFLICT (serial_number) DO UPDATE "
                    "SET year = excluded.year, label = excluded.label "
                    "RETURNING meter_id",
                    reading.meter.serialNumber, reading.meter.year, reading.meter.label)[0][0]
                .as<long long>();
        summary.runId =
            transaction
                .exec_params(
                    "INSERT INTO runs (meter_id, port, started, ended, result, "
                    "failure_text) VALUES ($1, $2, $3, $4, $5, $6) RETURNING run_id",
                    meterId, reading.port, UtcText(reading.started), UtcText(reading.ended),
                    std::string(StoredTextOf(kRunResults, reading.result)),
                    reading.failureText)[0][0]
                .as<long long>();

        for (const StoredCall& call : reading.calls) {
            transaction.exec_params(
                "INSERT INTO calls (run_id, modem, number, placed, connected, ended, length_ms, "
                "result, modem_reply) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
                summary.runId, call.modem, call.number, UtcMillisecondsText(call.placed),
                call.connected ? std::optional<std::string>(UtcMillisecondsText(*call.connected))
                               : std::nullopt,
                UtcMillisecondsText(call.ended), call.lengthMs,
                std::string(StoredTextOf(kCallOutcomes, call.result)), call.modemReply);
        }

        // WITH ORDINALITY numbers the elements from 1, so the order of reading.current is stored
        // as position. The text is kept as read; value holds its number, or NULL when
        // NumberOfField finds none.
        if (!reading.current.empty()) {
            std::vector<std::string> captions;
            std::vector<std::string> texts;
            std::vector<std::optional<double>> values;
            for (const CurrentValue& value : reading.current) {
                captions.push_back(value.caption);
                texts.push_back(value.text);
                values.push_back(NumberOfField(value.text));
            }
            transaction.exec_params(
                "INSERT INTO current_values (run_id, position, caption, text, value) "
                "SELECT $1, u.position, u.caption, u.text, u.value "
                "FROM unnest($2::text[], $3::text[], $4::float8[]) "
                "  WITH ORDINALITY AS u(caption, text, value, position)",
                summary.runId, TextArray(captions), TextArray(texts), NumberArray(values));
        }

        for (const StoredArchive& archive : reading.archives) {
            // Skips a number that is no archive before it is used as an index into the summary.
            if (!IsArchive(archive.archive)) continue;
            const auto index = static_cast<std::size_t>(archive.archive);
            std::vector<std::string> units = archive.units;
            // Makes both arrays equally long: 3 names with 2 units get an empty third unit, and
            // surplus units are dropped. unnest would otherwise fill the shorter array with NULL.
            units.resize(archive.names.size());
            if (!archive.names.empty()) {
                transaction.exec_params(
                    "INSERT INTO archive_columns (meter_id, archive, position, name, unit) "
                    "SELECT $1, $2, u.position, u.name, u.unit "
                    "FROM unnest($3::text[], $4::text[]) WITH ORDINALITY AS u(name, unit, "
                    "position) "
                    "ON CONFLICT (meter_id, archive, position) DO UPDATE "
                    "SET name = excluded.name, unit = excluded.unit",
                    meterId, archive.archive, TextArray(archive.names), TextArray(units));
            }
            std::vector<std::string> times;
            std::vector<std::string> numbers;
            std::vector<std::string> abnormal;
            for (const StoredRecord& record : archive.records) {
                times.push_back(record.time);
                numbers.push_back(std::to_string(record.number));
                abnormal.push_back(JoinedSituations(record.abnormal));
            }
            // The keys kept now, by this reading; a key another reading kept is left alone.
            const pqxx::result added = transaction.exec_params(
                "INSERT INTO archive_records "
                "(meter_id, archive, record_time, record_number, run_id, abnormal) "
                "SELECT $1, $2, u.record_time, u.record_number, $3, u.abnormal "
                "FROM unnest($4::text[], $5::bigint[], $6::text[]) "
                "  AS u(record_time, record_number, abnormal) "
                "ON CONFLICT DO NOTHING RETURNING record_time, record_number",
                meterId, archive.archive, summary.runId, TextArray(times), TextArray(numbers),
                TextArray(abnormal));
            // DO NOTHING returns just the rows it inserted, so this set holds the keys whose
            // fields still have to be written. They are compared with record.time as text, so the
            // time must come back exactly as it was sent.
            std::set<std::pair<std::string, long long>> newKeys;
            for (const auto& row : added)
                newKeys.emplace(row[0].as<std::string>(), row[1].as<long long>());
            std::vector<std::string> valueTimes;
            std::vector<std::string> valueNumbers;
            std::vector<std::string> positions;
            std::vector<std::string> valueTexts;
            std::vector<std::optional<double>> values;
            // Suppose the reading brings 08:00 number 5 twice and 09:00 number 6, and the store
            // already has the last. The set holds only (08:00, 5): the first record erases it and
            // has its fields written, the second finds nothing, and neither does the third.
            for (const StoredRecord& record : archive.records) {
                // A key met twice in one reading: its first record is the one kept.
                if (newKeys.erase({record.time, record.number}) == 0) continue;
                // Only newly kept records are listed as future ones, so a later reading that
                // brings the same record does not report it again.
                if (record.future) summary.futureAdded[index].push_back(record.time);
                for (std::size_t i = 0; i < record.fields.size(); ++i) {
                    valueTimes.push_back(record.time);
                    valueNumbers.push_back(std::to_string(record.number));
                    // Positions start at 1, as WITH ORDINALITY gives them to the columns, so field
                    // and column match by position.
                    positions.push_back(std::to_string(i + 1));
                    valueTexts.push_back(record.fields[i]);
                    values.push_back(NumberOfField(record.fields[i]));
                }
            }
            if (!valueTimes.empty()) {
                transaction.exec_params(
                    "INSERT INTO record_values "
                    "(meter_id, archive, record_time, record_number, position, text, value) "
                    "SELECT $1, $2, u.record_time, u.record_number, u.position, u.text, u.value "
                    "FROM unnest($3::text[], $4::bigint[], $5::int[], $6::text[], $7::float8[]) "
                    "  AS u(record_time, record_number, position, text, value)",
                    meterId, archive.archive, TextArray(valueTimes), TextArray(valueNumbers),
                    TextArray(positions), TextArray(valueTexts), NumberArray(values));
            }
            // A negative count is taken as none yet: from -1, 4 added records give 4, and a second
            // pass over the archive with 2 more gives 6. An archive that brings nothing new ends
            // at 0, not below.
            summary.newRecords[index] =
                std::max(summary.newRecords[index], 0) + static_cast<int>(added.size());

            // An archive read twice in one reading: one row, its records added up, the later
            // result.
            transaction.exec_params(
                "INSERT INTO run_archives (run_id, archive, result, announced, received) "
                "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (run_id, archive) DO UPDATE "
                "SET result = excluded.result, announced = excluded.announced, "
                "received = run_archives.received + excluded.received",
                summary.runId, archive.archive,
                std::string(StoredTextOf(kArchiveResults, archive.result)),
                archive.announced < 0 ? std::nullopt : std::optional<int>(archive.announced),
                static_cast<int>(archive.records.size()));
            // The mark only moves forward: with 2024-03-01 stored, 2024-02-01 changes nothing. It
            // is committed together with the records, so it never appears in the store before
            // them.
            if (archive.completeUpTo) {
                transaction.exec_params(
                    "INSERT INTO archive_marks (meter_id, archive, complete_up_to) "
                    "VALUES ($1, $2, $3) ON CONFLICT (meter_id, archive) DO UPDATE "
                    "SET complete_up_to = excluded.complete_up_to "
                    "WHERE excluded.complete_up_to > archive_marks.complete_up_to",
                    meterId, archive.archive, *archive.completeUpTo);
            }
        }
        transaction.commit();
        return summary;
    });
}

// Both ends of the time range are included, and each bound is tested on its own. An unknown meter
// gives the same answer as a range without records: the archive number and nothing else.
StoredArchive PostgresStore::ArchiveRecords(int serialNumber, int archive, const std::string& from,
                                            const std::string& to) {
    return WithPostgresErrors(address_, "reading records", [&] {
        StoredArchive out;
        out.archive = archive;
        pqxx::read_transaction transaction(*connection_);
        const pqxx::result columns = transaction.exec_params(
            "SELECT c.name, c.unit FROM archive_columns AS c JOIN meters AS m USING (meter_id) "
            "WHERE m.serial_number = $1 AND c.archive = $2 ORDER BY c.position",
            serialNumber, archive);
        for (const auto& row : columns) {
            out.names.push_back(row[0].as<std::string>());
            out.units.push_back(row[1].as<std::string>());
        }
        // The LEFT JOIN keeps records without fields: such a record gives one row with a NULL
        // position, while one with 4 fields gives 4 rows. The order brings the rows of one record
        // together, its fields by position, as they are added row by row below.
        const pqxx::result rows = transaction.exec_params(
            "SELECT r.record_time, r.record_number, r.abnormal, v.position, v.text "
            "FROM archive_records AS r JOIN meters AS m USING (meter_id) "
            "LEFT JOIN record_values AS v "
            "  ON v.meter_id = r.meter_id AND v.archive = r.archive "
            " AND v.record_time = r.record_time AND v.record_number = r.record_number "
            "WHERE m.serial_number = $1 AND r.archive = $2 "
            "  AND ($3 = '' OR r.record_time >= $3) AND ($4 = '' OR r.record_time <= $4) "
            "ORDER BY r.record_time, r.record_number, v.position",
            serialNumber, archive, from, to);
        for (const auto& row : rows) {
            AddRecordRow(
                out.records,
                {row[0].as<std::string>(), row[1].as<long long>(), row[2].as<std::string>(),
                 row[3].is_null() ? std::nullopt
                                  : std::optional<std::string>(row[4].as<std::string>())});
        }
        // The names were read before it was known whether there are records; an empty result
        // carries none.
        if (out.records.empty()) {
            out.names.clear();
            out.units.clear();
        }
        return out;
    });
}

}  // namespace trv4
