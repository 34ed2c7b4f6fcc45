#include "store/SqliteStore.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "store/SqliteSchema.h"
#include "store/StoredText.h"

namespace trv4 {
namespace {

constexpr int kBusyTimeoutMs = 60'000;  // another poller's save is short; a minute is plenty

constexpr const char* kSituationSeparator = "; ";

}  // namespace

std::optional<double> NumberOfField(const std::string& text) {
    // Only the plain decimal forms a meter writes: no blanks, exponents, "inf" or hex.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const std::size_t digitsStart = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    bool any = i > digitsStart;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fractionStart = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        any = any || i > fractionStart;
    }
    if (!any || i != text.size()) return std::nullopt;
    const std::size_t from = text[0] == '+' ? 1 : 0;
    double value = 0;
    const auto result = std::from_chars(text.data() + from, text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

SqliteStore::SqliteStore(const std::string& path) : db_(path, kBusyTimeoutMs) {
    // WAL: readers (export, Grafana) never block the pollers, and a killed writer leaves the
    // file whole. NORMAL is durable across a crash of the program.
    SqliteStatement journal(db_, "PRAGMA journal_mode = WAL");
    const std::string mode = journal.Step() ? journal.Text(0) : std::string();
    journal.Reset();
    if (mode != "wal")
        throw StoreError("The store " + path + " cannot be put in WAL mode (journal mode " + mode +
                         ")");
    db_.Execute("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON");
    UpgradeSchema();
}

void SqliteStore::UpgradeSchema() {
    SqliteTransaction transaction(db_);
    SqliteStatement version(db_, "PRAGMA user_version");
    version.Step();
    const long long current = version.Integer(0);
    version.Reset();
    if (current > kSqliteSchemaVersion) {
        throw StoreError("The store " + db_.Path() + " has schema version " +
                         std::to_string(current) + ", newer than this program's " +
                         std::to_string(kSqliteSchemaVersion) + ": use a newer trv4-poll");
    }
    if (current == 0) {
        SqliteStatement tables(db_, "SELECT count(*) FROM sqlite_schema");
        tables.Step();
        const long long existing = tables.Integer(0);
        tables.Reset();
        if (existing != 0)
            throw StoreError("The file " + db_.Path() + " is an SQLite database of another kind");
        db_.Execute(kSqliteSchemaV1);
        db_.Execute("PRAGMA user_version = 1");
    }
    // Later versions: one step per version here, each bumping user_version and schema_version.
    transaction.Commit();
}

std::optional<std::string> SqliteStore::NewestRecordTime(int serialNumber, int archive) {
    SqliteStatement newest(db_,
                           "SELECT max(r.record_time) FROM archive_records AS r "
                           "JOIN meters AS m USING (meter_id) "
                           "WHERE m.serial_number = ? AND r.archive = ?");
    newest.Bind(1, static_cast<long long>(serialNumber)).Bind(2, static_cast<long long>(archive));
    if (!newest.Step() || newest.IsNull(0)) return std::nullopt;
    return newest.Text(0);
}

SaveSummary SqliteStore::SaveReading(const MeterReading& reading) {
    SaveSummary summary;
    SqliteTransaction transaction(db_);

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
    meter.Reset();

    SqliteStatement run(db_,
                        "INSERT INTO runs (meter_id, port, started, ended, result, failure_text) "
                        "VALUES (?, ?, ?, ?, ?, ?)");
    run.Bind(1, meterId)
        .Bind(2, reading.port)
        .Bind(3, UtcText(reading.started))
        .Bind(4, UtcText(reading.ended))
        .Bind(5, std::string(RunResultText(reading.result)))
        .Bind(6, reading.failureText);
    run.Run();
    summary.runId = db_.LastInsertId();

    SqliteStatement current(db_,
                            "INSERT INTO current_values (run_id, position, caption, text, value) "
                            "VALUES (?, ?, ?, ?, ?)");
    for (std::size_t i = 0; i < reading.current.size(); ++i) {
        const CurrentValue& value = reading.current[i];
        current.Bind(1, summary.runId)
            .Bind(2, static_cast<long long>(i + 1))
            .Bind(3, value.caption)
            .Bind(4, value.text)
            .Bind(5, NumberOfField(value.text));
        current.Run();
    }

    SqliteStatement column(db_,
                           "INSERT INTO archive_columns (meter_id, archive, position, name, unit) "
                           "VALUES (?, ?, ?, ?, ?) ON CONFLICT DO UPDATE "
                           "SET name = excluded.name, unit = excluded.unit");
    SqliteStatement record(db_,
                           "INSERT INTO archive_records "
                           "(meter_id, archive, record_time, run_id, abnormal) "
                           "VALUES (?, ?, ?, ?, ?) ON CONFLICT DO NOTHING");
    SqliteStatement field(db_,
                          "INSERT INTO record_values "
                          "(meter_id, archive, record_time, position, text, value) "
                          "VALUES (?, ?, ?, ?, ?, ?)");
    for (const StoredArchive& archive : reading.archives) {
        if (archive.archive < 0 || archive.archive > 3) continue;
        const long long archiveNumber = archive.archive;
        int added = 0;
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
                .Bind(4, summary.runId)
                .Bind(5, Joined(stored.abnormal, kSituationSeparator));
            record.Run();
            if (db_.Changes() == 0) continue;  // kept by an earlier reading
            ++added;
            for (std::size_t i = 0; i < stored.fields.size(); ++i) {
                field.Bind(1, meterId)
                    .Bind(2, archiveNumber)
                    .Bind(3, stored.time)
                    .Bind(4, static_cast<long long>(i + 1))
                    .Bind(5, stored.fields[i])
                    .Bind(6, NumberOfField(stored.fields[i]));
                field.Run();
            }
        }
        const auto index = static_cast<std::size_t>(archive.archive);
        summary.newRecords[index] = std::max(summary.newRecords[index], 0) + added;
    }
    transaction.Commit();
    return summary;
}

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
                         "SELECT r.record_time, r.abnormal, v.position, v.text "
                         "FROM archive_records AS r JOIN meters AS m USING (meter_id) "
                         "LEFT JOIN record_values AS v "
                         "  ON v.meter_id = r.meter_id AND v.archive = r.archive "
                         " AND v.record_time = r.record_time "
                         "WHERE m.serial_number = ? AND r.archive = ? "
                         "  AND (?3 = '' OR r.record_time >= ?3) "
                         "  AND (?4 = '' OR r.record_time <= ?4) "
                         "ORDER BY r.record_time, v.position");
    rows.Bind(1, static_cast<long long>(serialNumber))
        .Bind(2, static_cast<long long>(archive))
        .Bind(3, from)
        .Bind(4, to);
    while (rows.Step()) {
        const std::string time = rows.Text(0);
        if (out.records.empty() || out.records.back().time != time) {
            StoredRecord& stored = out.records.emplace_back();
            stored.time = time;
            stored.abnormal = Split(rows.Text(1), kSituationSeparator);
        }
        if (!rows.IsNull(2)) out.records.back().fields.push_back(rows.Text(3));
    }
    if (out.records.empty()) {
        out.names.clear();
        out.units.clear();
    }
    return out;
}

}  // namespace trv4
