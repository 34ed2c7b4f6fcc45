/*
 * Keeps meter readings in a SQLite file through one connection, db_, which the methods share.
 * Opening checks whose file it is, sets up the journal, brings the schema to the current version
 * in one transaction and only then turns foreign keys on. A reading is saved in a single
 * transaction: the meter first, then the run, whose id the calls, current values and records
 * carry, then each archive's columns, records and mark. Records already stored stay as they are,
 * so overlapping readings add only what is new.
 */
#include "store/SqliteStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "store/FieldNumber.h"
#include "store/RecordRows.h"
#include "store/SqliteSchema.h"
#include "store/StoredText.h"

namespace trv4 {
namespace {

constexpr int kBusyTimeoutMs = 60'000;  // another poller's save is short; a minute is plenty

}  // namespace

SqliteStore::SqliteStore(const std::string& path) : db_(path, kBusyTimeoutMs) {
    // Another program's file is refused before anything, the journal mode too, is written.
    const OwnSchema own = ReadOwnSchema(db_);
    // WAL: readers (export, Grafana) never block the pollers, and a killed writer leaves the
    // file whole. NORMAL is durable across a crash of the program.
    const std::string mode = db_.TextWaitingForLock("PRAGMA journal_mode = WAL");
    if (mode != "wal")
        throw StoreError("The store " + path + " cannot be put in WAL mode (journal mode " + mode +
                         ")");
    db_.Execute("PRAGMA synchronous = NORMAL");
    // The write-ahead files stay when the last writer closes: a reader that may not write the
    // store's folder (the web console's service) cannot make them, and SQLite opens no WAL
    // store read-only without them. Emptied, though: a store file put back from a copy must
    // not be read through the pages of the one it replaced.
    int keep = 1;
    sqlite3_file_control(db_.Handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
    db_.Execute("PRAGMA journal_size_limit = 0");
    // Foreign keys on only after the upgrade: rebuilding a table that others refer to needs
    // them off, and SQLite does not switch them inside a transaction.
    if (own.version != kSqliteSchemaVersion || !own.marked) UpgradeSchema();
    // Enforcement belongs to the connection and is not stored in the file, so every opening has to
    // ask for it, upgraded or not.
    db_.Execute("PRAGMA foreign_keys = ON");
}

// Runs all steps in one transaction, so no half-upgraded schema is ever committed. The steps do
// not change own: a new file, version 0, gets version 1 and then all three upgrades; a version-3
// file gets only the last; a current file that merely lacks the mark passes them by and gets its
// application_id.
void SqliteStore::UpgradeSchema() {
    SqliteTransaction transaction(db_);
    // Read again under the write lock: another program may have made the schema meanwhile.
    const OwnSchema own = ReadOwnSchema(db_);
    if (own.version == 0) {
        db_.Execute(kSqliteSchemaV1);
        db_.Execute("PRAGMA user_version = 1");
    }
    // One step per version, each bumping user_version and schema_version.
    if (own.version < 2) UpgradeToV2();
    if (own.version < 3) UpgradeToV3();
    if (own.version < 4) UpgradeToV4();
    db_.Execute("PRAGMA application_id = " + std::to_string(kSqliteApplicationId));
    transaction.Commit();
}

// SQLite keeps the text of each CREATE TRIGGER in sqlite_schema, so running the returned strings
// makes the triggers again. Call this before the table is dropped, because the triggers' rows
// there go with it.
std::vector<std::string> SqliteStore::TriggersOn(const std::string& table) {
    std::vector<std::string> triggers;
    SqliteStatement on(db_,
                       "SELECT sql FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = ?");
    on.Bind(1, table);
    while (on.Step()) triggers.push_back(on.Text(0));
    on.Reset();
    return triggers;
}

void SqliteStore::CheckForeignKeys() {
    SqliteStatement broken(db_, "PRAGMA foreign_key_check");
    if (broken.Step())
        throw StoreError("The store " + db_.Path() + " cannot be upgraded: table " +
                         broken.Text(0) + " refers to rows that are gone");
    broken.Reset();
}

void SqliteStore::UpgradeToV2() {
    // The publishing queue's trigger goes with the old runs table: made again on the new one.
    const std::vector<std::string> triggers = TriggersOn("runs");
    db_.Execute(kSqliteUpgradeToV2);
    for (const std::string& trigger : triggers) db_.Execute(trigger);
    CheckForeignKeys();
    // user_version lives in the database header and obeys the transaction, so the number and the
    // tables it describes change together or not at all.
    db_.Execute("PRAGMA user_version = 2");
}

void SqliteStore::UpgradeToV3() {
    db_.Execute(kSqliteCallInStatusV3);  // the call-in services' status
    db_.Execute(kSqliteV3Calls);         // the calls of dial-up meters
    // The version is kept in two places, a table and the file header; both move in this step.
    db_.Execute("UPDATE schema_version SET version = 3");
    db_.Execute("PRAGMA user_version = 3");
}

void SqliteStore::UpgradeToV4() {
    std::vector<std::string> triggers;
    // The triggers of all five tables are collected first because one script rebuilds them all;
    // asked for afterwards, they would be gone.
    for (const char* table : kSqliteTablesRebuiltInV4) {
        const std::vector<std::string> on = TriggersOn(table);
        triggers.insert(triggers.end(), on.begin(), on.end());
    }
    db_.Execute(SqliteUpgradeToV4());
    // Made only after the script, the triggers belong to the new tables and do not fire for rows
    // copied during the rebuild.
    for (const std::string& trigger : triggers) db_.Execute(trigger);
    CheckForeignKeys();
    db_.Execute("PRAGMA user_version = 4");
}

// An unknown meter and a known meter without a mark both give nullopt, since the join finds no row
// in either case.
std::optional<std::string> SqliteStore::CompleteUpTo(int serialNumber, int archive) {
    SqliteStatement mark(db_,
                         "SELECT k.complete_up_to FROM archive_marks AS k "
                         "JOIN meters AS m USING (meter_id) "
                         "WHERE m.serial_number = ? AND k.archive = ?");
    mark.Bind(1, static_cast<long long>(serialNumber)).Bind(2, static_cast<long long>(archive));
    if (!mark.Step()) return std::nullopt;
    return mark.Text(0);
}

// Sets the mark to exactly what is given, backwards too, unlike SaveReading, which only moves it
// forward. No mark means the row is deleted, and that counts as success even when there was none.
bool SqliteStore::SetCompleteUpTo(int serialNumber, int archive,
                                  const std::optional<std::string>& mark) {
    SqliteTransaction transaction(db_);
    SqliteStatement meter(db_, "SELECT meter_id FROM meters WHERE serial_number = ?");
    meter.Bind(1, static_cast<long long>(serialNumber));
    // Marks hang on a meter's id, so a meter that was never saved is not made here: the caller
    // gets false and nothing is written.
    if (!meter.Step()) return false;
    const long long meterId = meter.Integer(0);
    meter.Reset();
    if (mark) {
        SqliteStatement set(db_,
                            "INSERT INTO archive_marks (meter_id, archive, complete_up_to) "
                            "VALUES (?, ?, ?) ON CONFLICT DO UPDATE "
                            "SET complete_up_to = excluded.complete_up_to");
        set.Bind(1, meterId).Bind(2, static_cast<long long>(archive)).Bind(3, *mark);
        set.Run();
    } else {
        SqliteStatement clear(db_, "DELETE FROM archive_marks WHERE meter_id = ? AND archive = ?");
        clear.Bind(1, meterId).Bind(2, static_cast<long long>(archive));
        clear.Run();
    }
    transaction.Commit();
    return true;
}

SaveSummary SqliteStore::SaveReading(const MeterReading& reading) {
    SaveSummary summary;
    SqliteTransaction transaction(db_);

    // Whether the meter is new or known, RETURNING gives its id; a plain DO NOTHING would give no
    // row for a known one. Year and label take the latest reading's values.
    SqliteStatement meter(db_,
                          "INSERT INTO meters (serial_number, year, label) VALUES (?, ?, ?) "
                          "ON CONFLICT (serial_number) DO UPDATE "
                          "SET year = excluded.year, label = excluded.label "
                          "RETURNING meter_id");
    meter.Bind(1, static_cast<long long>(reading.meter.serialNumber))
        .Bind(2, static_cast<long long>(reading.meter.year))
        .Bind(3, reading.meter.label);
    if (!meter.Step()) db_.Fail("meter");
    const long long meterId = meter.Integer(0);
    // Ends the statement: SQLite refuses to commit while a writing statement is still in progress.
    meter.Reset();

    SqliteStatement run(db_,
                        "INSERT INTO runs (meter_id, port, started, ended, result, failure_text) "
                        "VALUES (?, ?, ?, ?, ?, ?)");
    run.Bind(1, meterId)
        .Bind(2, reading.port)
        .Bind(3, UtcText(reading.started))
        .Bind(4, UtcText(reading.ended))
        .Bind(5, std::string(StoredTextOf(kRunResults, reading.result)))
        .Bind(6, reading.failureText);
    run.Run();
    // Must be read before the next insert on this connection, such as those in SaveCalls, replaces
    // it.
    summary.runId = db_.LastInsertId();

    SaveCalls(summary.runId, reading.calls);

    SqliteStatement current(db_,
                            "INSERT INTO current_values (run_id, position, caption, text, value) "
                            "VALUES (?, ?, ?, ?, ?)");
    // Positions are stored counting from 1, in the order of the reading. The text is kept as read,
    // beside what NumberOfField makes of it.
    for (std::size_t i = 0; i < reading.current.size(); ++i) {
        const CurrentValue& value = reading.current[i];
        current.Bind(1, summary.runId)
            .Bind(2, static_cast<long long>(i + 1))
            .Bind(3, value.caption)
            .Bind(4, value.text)
            .Bind(5, NumberOfField(value.text));
        current.Run();
    }

    // This and the next four statements are prepared once and run again with new values for each
    // row. A column whose name or unit has changed is overwritten, so the latest heading applies
    // to older records too.
    SqliteStatement column(db_,
                           "INSERT INTO archive_columns (meter_id, archive, position, name, unit) "
                           "VALUES (?, ?, ?, ?, ?) ON CONFLICT DO UPDATE "
                           "SET name = excluded.name, unit = excluded.unit");
    SqliteStatement record(db_,
                           "INSERT INTO archive_records "
                           "(meter_id, archive, record_time, record_number, run_id, abnormal) "
                           "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING");
    // Has no conflict clause because it runs only for a record that was inserted just before.
    SqliteStatement field(db_,
                          "INSERT INTO record_values "
                          "(meter_id, archive, record_time, record_number, position, text, value) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?)");
    // An archive read twice in one reading: one row, its records added up, the later result.
    SqliteStatement archiveRow(db_,
                               "INSERT INTO run_archives "
                               "(run_id, archive, result, announced, received) "
                               "VALUES (?, ?, ?, ?, ?) ON CONFLICT DO UPDATE "
                               "SET result = excluded.result, announced = excluded.announced, "
                               "received = received + excluded.received");
    // The mark only moves forward: with 2024-05-02 stored, a reading complete up to 2024-04-30
    // changes nothing. Texts are compared, so this follows time only while marks share one
    // fixed-width form with the year first.
    SqliteStatement mark(db_,
                         "INSERT INTO archive_marks (meter_id, archive, complete_up_to) "
                         "VALUES (?, ?, ?) ON CONFLICT DO UPDATE "
                         "SET complete_up_to = excluded.complete_up_to "
                         "WHERE excluded.complete_up_to > complete_up_to");
    for (const StoredArchive& archive : reading.archives) {
        // The archive number also indexes the summary's counts below, so one that IsArchive
        // rejects is skipped whole, without even a run_archives row.
        if (!IsArchive(archive.archive)) continue;
        const long long archiveNumber = archive.archive;
        const auto index = static_cast<std::size_t>(archive.archive);
        int added = 0;
        // The units may be fewer than the names; a column without one gets an empty text.
        for (std::size_t i = 0; i < archive.names.size(); ++i) {
            column.Bind(1, meterId)
                .Bind(2, archiveNumber)
                .Bind(3, static_cast<long long>(i + 1))
                .Bind(4, archive.names[i])
                .Bind(5, i < archive.units.size() ? archive.units[i] : std::string());
            column.Run();
        }
        for (const StoredRecord& stored : archive.records) {
            record.Bind(1, meterId)
                .Bind(2, archiveNumber)
                .Bind(3, stored.time)
                .Bind(4, stored.number)
                .Bind(5, summary.runId)
                .Bind(6, JoinedSituations(stored.abnormal));
            record.Run();
            // The count has to be read straight after the insert. Zero also covers a record
            // repeated within this same reading; its fields are skipped as well, so a stored
            // record keeps the fields of the reading that first brought it.
            if (db_.Changes() == 0) continue;  // kept by an earlier reading
            ++added;
            if (stored.future) summary.futureAdded[index].push_back(stored.time);
            for (std::size_t i = 0; i < stored.fields.size(); ++i) {
                field.Bind(1, meterId)
                    .Bind(2, archiveNumber)
                    .Bind(3, stored.time)
                    .Bind(4, stored.number)
                    .Bind(5, static_cast<long long>(i + 1))
                    .Bind(6, stored.fields[i])
                    .Bind(7, NumberOfField(stored.fields[i]));
                field.Run();
            }
        }
        // A negative entry counts as zero before adding, so an archive read with nothing new ends
        // at 0. From -1, five new records give 5, and two more from a second pass give 7.
        summary.newRecords[index] = std::max(summary.newRecords[index], 0) + added;

        // Received counts all records the reading holds for this archive, not just the new ones:
        // 24 records of which 20 were stored already give 24 here and 4 in newRecords.
        archiveRow.Bind(1, summary.runId)
            .Bind(2, archiveNumber)
            .Bind(3, std::string(StoredTextOf(kArchiveResults, archive.result)))
            .Bind(5, static_cast<long long>(archive.records.size()));
        if (archive.announced < 0) {
            archiveRow.BindNull(4);  // not known
        } else {
            archiveRow.Bind(4, static_cast<long long>(archive.announced));
        }
        archiveRow.Run();
        // The mark is written in the same transaction as the records, so it cannot be committed
        // without them.
        if (archive.completeUpTo) {
            mark.Bind(1, meterId).Bind(2, archiveNumber).Bind(3, *archive.completeUpTo);
            mark.Run();
        }
    }
    transaction.Commit();
    return summary;
}

// Opens no transaction of its own: it runs inside SaveReading's, after the run's row exists, as
// each call refers to that row.
void SqliteStore::SaveCalls(long long runId, const std::vector<StoredCall>& calls) {
    if (calls.empty()) return;
    SqliteStatement call(db_,
                         "INSERT INTO calls (run_id, modem, number, placed, connected, ended, "
                         "length_ms, result, modem_reply) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const StoredCall& stored : calls) {
        call.Bind(1, runId)
            .Bind(2, stored.modem)
            .Bind(3, stored.number)
            .Bind(4, UtcMillisecondsText(stored.placed))
            .Bind(6, UtcMillisecondsText(stored.ended))
            .Bind(7, stored.lengthMs)
            .Bind(8, std::string(StoredTextOf(kCallOutcomes, stored.result)))
            .Bind(9, stored.modemReply);
        // Each pass binds parameter 5 one way or the other, so a call that never connected cannot
        // inherit the time of the call before it.
        if (stored.connected) {
            call.Bind(5, UtcMillisecondsText(*stored.connected));
        } else {
            call.BindNull(5);
        }
        call.Run();
    }
}

// Both bounds are inclusive and compared as texts; an empty one leaves that side open. An unknown
// meter gives a result with no records.
StoredArchive SqliteStore::ArchiveRecords(int serialNumber, int archive, const std::string& from,
                                          const std::string& to) {
    StoredArchive out;
    out.archive = archive;
    SqliteStatement columns(db_,
                            "SELECT c.name, c.unit FROM archive_columns AS c "
                            "JOIN meters AS m USING (meter_id) "
                            "WHERE m.serial_number = ? AND c.archive = ? ORDER BY c.position");
    columns.Bind(1, static_cast<long long>(serialNumber)).Bind(2, static_cast<long long>(archive));
    while (columns.Step()) {
        out.names.push_back(columns.Text(0));
        out.units.push_back(columns.Text(1));
    }

    // Records and their fields in one ordered pass over both tables' keys.
    SqliteStatement rows(db_,
                         "SELECT r.record_time, r.record_number, r.abnormal, v.position, v.text "
                         "FROM archive_records AS r JOIN meters AS m USING (meter_id) "
                         "LEFT JOIN record_values AS v "
                         "  ON v.meter_id = r.meter_id AND v.archive = r.archive "
                         " AND v.record_time = r.record_time "
                         " AND v.record_number = r.record_number "
                         "WHERE m.serial_number = ? AND r.archive = ? "
                         "  AND (?3 = '' OR r.record_time >= ?3) "
                         "  AND (?4 = '' OR r.record_time <= ?4) "
                         "ORDER BY r.record_time, r.record_number, v.position");
    // The two plain question marks take numbers 1 and 2, so ?3 and ?4, each used twice in the
    // query, are bound once.
    rows.Bind(1, static_cast<long long>(serialNumber))
        .Bind(2, static_cast<long long>(archive))
        .Bind(3, from)
        .Bind(4, to);
    while (rows.Step()) {
        // The ordering puts a record's rows next to each other with its fields in position order:
        // three fields come as three rows with the same time and number. A record without fields
        // still gives one row through the LEFT JOIN, with a null position, passed on as nullopt.
        AddRecordRow(out.records,
                     {rows.Text(0), rows.Integer(1), rows.Text(2),
                      rows.IsNull(3) ? std::nullopt : std::optional<std::string>(rows.Text(4))});
    }
    // Headings are returned only along with records.
    if (out.records.empty()) {
        out.names.clear();
        out.units.clear();
    }
    return out;
}

}  // namespace trv4
