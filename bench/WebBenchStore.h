// The web console benchmark's store: a fleet of meters with a month of records each, in the
// store's real schema. Eight meters, one of each kind below, are saved day by day through the
// store's own code (SaveReading, the call-in status writer); every other meter is a copy of the
// one of its kind, made by bulk SQL in one transaction (INSERT ... SELECT from the eight), so a
// fleet of 10,000 takes a minute or two instead of the hours single saves would.
#pragma once

#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pgstore/OpenStore.h"
#include "protocol/Cp1251.h"
#include "sim/SimMeter.h"

namespace trv4::bench {

// The kinds of meter, serial s being of kind (s - 1) % kMeterKinds; the first eight serials are
// the ones saved through the store's code.
enum class MeterKind {
    Cable,       // on a local serial port, every reading complete
    Network,     // tcp://, complete
    DialUp,      // called through a modem, one call per reading
    CallIn,      // calls in (trv4-poll listen), connected now
    Failing,     // tcp://, its last three readings failed: three days behind
    Incomplete,  // rfc2217://, every third day two hours missing, those readings incomplete
    NotPolled,   // tcp://, not read for the last week
    Busy,        // dial-up, its last reading busy (port-not-opened)
};
inline constexpr int kMeterKinds = 8;

inline MeterKind KindOf(int serial) {
    return static_cast<MeterKind>((serial - 1) % kMeterKinds);
}

// The meter's line in the meter list, as its label and link.
inline std::string MeterLabel(int serial) {
    return "Котельная №" + std::to_string(serial);
}

// A dial-up meter's number: "+790" and 10,000,000 + serial (the copies' SQL makes the same).
inline std::string DialNumber(int serial) {
    return "+790" + std::to_string(10'000'000 + serial);
}

inline std::string MeterListEntry(int serial) {
    std::string entry = "[[meter]]\nserial = " + std::to_string(serial) +
                        "\nyear = 2020\nlabel = \"" + MeterLabel(serial) + "\"\n";
    const std::string host = "10." + std::to_string(serial / 65536 % 256) + "." +
                             std::to_string(serial / 256 % 256) + "." +
                             std::to_string(serial % 256);
    switch (KindOf(serial)) {
        case MeterKind::Cable:
            entry += "port = \"/dev/ttyUSB" + std::to_string(serial % 16) + "\"\n";
            break;
        case MeterKind::DialUp:
        case MeterKind::Busy:
            entry += "dial = \"" + DialNumber(serial) + "\"\n";
            break;
        case MeterKind::CallIn:
            entry += "call_in_id = \"M" + std::to_string(serial) + "\"\n";
            break;
        case MeterKind::Incomplete:
            entry += "port = \"rfc2217://" + host + ":4001\"\n";
            break;
        default:
            entry += "port = \"tcp://" + host + ":4001\"\n";
    }
    return entry + "\n";
}

// The list of the fleet: its store, a pool of modems for the dial-up meters, the meters.
inline std::string MeterList(const std::string& store, int meters) {
    std::string list = "store = \"" + store + "\"\n\n[[modem]]\nport = \"/dev/ttyACM0\"\n\n";
    list.reserve(static_cast<std::size_t>(meters) * 110);
    for (int serial = 1; serial <= meters; ++serial) list += MeterListEntry(serial);
    return list;
}

// Time keys and meter clock texts of local time.
class LocalHours {
public:
    // The last full hour of local time.
    LocalHours() {
        now_ = std::chrono::system_clock::now();
        newest_ = std::chrono::system_clock::to_time_t(now_) / 3600 * 3600 - 3600;
    }
    std::chrono::system_clock::time_point Now() const { return now_; }
    // The meter's clock ("YYYY-MM-DD,hh:mm:ss") so many hours before the newest full hour.
    std::string ClockText(int hoursBack) const { return Format(hoursBack, "%Y-%m-%d,%H:%M:%S"); }
    // The day ("YYYY-MM-DD") so many days before today.
    std::string Day(int daysBack) const { return Format(daysBack * 24, "%Y-%m-%d"); }

private:
    std::string Format(int hoursBack, const char* format) const {
        const std::time_t t = newest_ - static_cast<std::time_t>(hoursBack) * 3600;
        std::tm local{};
        localtime_r(&t, &local);
        char text[32];
        std::strftime(text, sizeof text, format, &local);
        return text;
    }
    std::chrono::system_clock::time_point now_;
    std::time_t newest_;
};

inline StoredArchive ArchiveSlice(const sim::ArchiveData& data, int archive, std::size_t first,
                                  std::size_t count) {
    StoredArchive out;
    out.archive = archive;
    for (const auto& name : data.header) out.names.push_back(Cp1251ToUtf8(name));
    for (const auto& unit : data.units) out.units.push_back(Cp1251ToUtf8(unit));
    for (std::size_t i = first; i < first + count && i < data.records.size(); ++i) {
        StoredRecord& record = out.records.emplace_back();
        record.fields = data.records[i];
        record.time = RecordTimeKey(record.fields, archive);
        record.number = RecordNumberKey(record.fields, archive);
        if (archive == kHourlyArchive && i % 29 == 0) record.abnormal = {"Сбой датчика давления"};
    }
    out.announced = static_cast<int>(out.records.size());
    if (!out.records.empty()) out.completeUpTo = out.records.back().time;
    return out;
}

// The readings of one meter of each kind, one a day for the days, the oldest first.
inline std::vector<MeterReading> TemplateReadings(int serial, int days, const LocalHours& clock) {
    using namespace std::chrono;
    const MeterKind kind = KindOf(serial);
    const std::string newest = clock.ClockText(0);
    const auto seed = static_cast<std::uint32_t>(serial);
    const std::size_t hourCount = static_cast<std::size_t>(days) * 24;
    const sim::ArchiveData hourly =
        sim::GenerateArchive(kHourlyArchive, hourCount, seed, 0.3, newest);
    const sim::ArchiveData daily =
        sim::GenerateArchive(kDailyArchive, static_cast<std::size_t>(days), seed, 0.3, newest);
    const sim::ArchiveData monthly = sim::GenerateArchive(kMonthlyArchive, 2, seed, 0.3, newest);
    const sim::ArchiveData changes = sim::GenerateArchive(kChangesArchive, 5, seed, 0.3, newest);
    std::vector<MeterReading> readings;
    for (int day = 0; day < days; ++day) {
        const int daysBack = days - 1 - day;
        if (kind == MeterKind::NotPolled && daysBack < 7) break;
        MeterReading& reading = readings.emplace_back();
        reading.meter = {serial, 2020, MeterLabel(serial)};
        reading.ended = clock.Now() - hours(24 * daysBack) - minutes(50);
        reading.started = reading.ended - seconds(70);
        reading.result = RunResult::Completed;
        switch (kind) {
            case MeterKind::Cable:
                reading.port = "/dev/ttyUSB" + std::to_string(serial % 16);
                break;
            case MeterKind::DialUp:
            case MeterKind::Busy:
                reading.port = "/dev/ttyACM0";
                break;
            case MeterKind::CallIn:
                reading.port = "call-in://M" + std::to_string(serial) + "@10.20.0.7:40112";
                break;
            case MeterKind::Incomplete:
                reading.port = "rfc2217://10.0.0.6:4001";
                break;
            default:
                reading.port = "tcp://10.0.0." + std::to_string(serial) + ":4001";
        }
        const bool failed = (kind == MeterKind::Failing && daysBack < 3);
        const bool busy = (kind == MeterKind::Busy && daysBack == 0);
        if (kind == MeterKind::DialUp || kind == MeterKind::Busy) {
            StoredCall call;
            call.modem = "/dev/ttyACM0";
            call.number = DialNumber(serial);
            call.placed = reading.started;
            call.ended = reading.ended;
            if (busy) {
                call.result = CallOutcome::Busy;
                call.modemReply = "BUSY";
            } else {
                call.result = CallOutcome::Connected;
                call.modemReply = "CONNECT 9600";
                call.connected = reading.started + seconds(12);
                call.lengthMs = 58'000;
            }
            reading.calls.push_back(call);
        }
        if (busy) {
            reading.result = RunResult::PortNotOpened;
            reading.failureText = "Абонент занят (BUSY): повторите звонок позже.";
            continue;
        }
        if (failed) {
            reading.result = RunResult::Failed;
            reading.failureText = "Нет ответа от счётчика!";
            continue;
        }
        reading.current = {{"Дата", hourly.records[static_cast<std::size_t>(day) * 24 + 23][6]},
                           {"Давление", "101.32"},
                           {"Температура", "12.5"},
                           {"Vр", "1234.5"},
                           {"Vс", "1301.7"},
                           {"Qр", "ERROR"}};
        StoredArchive dayHours =
            ArchiveSlice(hourly, kHourlyArchive, static_cast<std::size_t>(day) * 24, 24);
        if (kind == MeterKind::Incomplete && daysBack % 3 == 1) {
            // Two hours that never arrived: announced, not read.
            dayHours.records.erase(dayHours.records.begin() + 14);
            dayHours.records.erase(dayHours.records.begin() + 3);
            dayHours.result = ArchiveResult::Incomplete;
            dayHours.completeUpTo.reset();
            reading.result = RunResult::Incomplete;
        }
        reading.archives.push_back(std::move(dayHours));
        reading.archives.push_back(
            ArchiveSlice(daily, kDailyArchive, static_cast<std::size_t>(day), 1));
        if (day == 0) {
            reading.archives.push_back(ArchiveSlice(monthly, kMonthlyArchive, 0, 2));
            reading.archives.push_back(ArchiveSlice(changes, kChangesArchive, 0, 5));
        }
    }
    return readings;
}

// The call-in service's rows: every call-in meter of the fleet connected and idle, a few
// strangers.
inline CallInStatusUpdate CallInStatusOf(int meters, const LocalHours& clock) {
    using namespace std::chrono;
    CallInStatusUpdate update;
    update.replace = true;
    update.service.service = "bench";
    update.service.started = clock.Now() - hours(30 * 24);
    update.service.listening = "0.0.0.0:4100";
    update.service.updated = clock.Now();
    for (int serial = 1; serial <= meters; ++serial) {
        if (KindOf(serial) != MeterKind::CallIn) continue;
        CallInMeterRow& row = update.meters.emplace_back();
        row.serialNumber = serial;
        row.callInId = "M" + std::to_string(serial);
        row.state = serial % 5 == 4 ? CallInState::Disconnected : CallInState::Idle;
        row.address = "10.20." + std::to_string(serial / 256 % 256) + "." +
                      std::to_string(serial % 256) + ":40112";
        if (row.state != CallInState::Disconnected) row.connectedSince = clock.Now() - hours(5);
        row.updated = clock.Now();
    }
    for (int i = 0; i < 40; ++i) {
        StrangerRow& row = update.strangers.emplace_back();
        row.kind = i % 4 == 0 ? StrangerKind::Silent : StrangerKind::Unknown;
        if (row.kind == StrangerKind::Unknown) row.identifier = "X" + std::to_string(900000 + i);
        row.address = "10.30.0." + std::to_string(i + 1);
        row.firstSeen = clock.Now() - hours(i + 1);
        row.lastSeen = clock.Now() - minutes(i);
        row.attempts = 3 + i;
        row.updated = clock.Now();
    }
    update.service.connections = static_cast<int>(update.meters.size());
    return update;
}

// The copies: every meter from serial 9 on, from the template meter of its kind (serials 1 to
// 8), with its own meter and run numbers. Run numbers are the template's plus serial x 1000
// (the templates hold fewer than 1000 runs), calls' likewise. One statement per table; the
// SQL is the same for SQLite and PostgreSQL.
inline std::vector<std::string> CopyStatements(int meters) {
    const std::string n = std::to_string(meters);
    const std::string k = std::to_string(kMeterKinds);
    return {
        "CREATE TEMP TABLE bench_copies (serial integer PRIMARY KEY, template_meter bigint, "
        "meter_id bigint)",
        "INSERT INTO bench_copies (serial, template_meter) "
        "WITH RECURSIVE s(n) AS (SELECT " +
            k + " + 1 UNION ALL SELECT n + 1 FROM s WHERE n < " + n +
            ") SELECT s.n, m.meter_id FROM s JOIN meters AS m "
            "ON m.serial_number = (s.n - 1) % " +
            k + " + 1",
        "INSERT INTO meters (serial_number, year, label) "
        "SELECT c.serial, m.year, 'Котельная №' || c.serial FROM bench_copies AS c "
        "JOIN meters AS m ON m.meter_id = c.template_meter ORDER BY c.serial",
        "UPDATE bench_copies SET meter_id = "
        "(SELECT meter_id FROM meters WHERE serial_number = bench_copies.serial)",
        "INSERT INTO runs (run_id, meter_id, port, started, ended, result, failure_text) "
        "SELECT r.run_id + c.serial * 1000, c.meter_id, r.port, r.started, r.ended, r.result, "
        "r.failure_text FROM bench_copies AS c JOIN runs AS r ON r.meter_id = c.template_meter "
        "ORDER BY c.serial, r.run_id",
        "INSERT INTO current_values (run_id, position, caption, text, value) "
        "SELECT v.run_id + c.serial * 1000, v.position, v.caption, v.text, v.value "
        "FROM bench_copies AS c JOIN runs AS r ON r.meter_id = c.template_meter "
        "JOIN current_values AS v ON v.run_id = r.run_id ORDER BY c.serial, v.run_id, v.position",
        "INSERT INTO run_archives (run_id, archive, result, announced, received) "
        "SELECT a.run_id + c.serial * 1000, a.archive, a.result, a.announced, a.received "
        "FROM bench_copies AS c JOIN runs AS r ON r.meter_id = c.template_meter "
        "JOIN run_archives AS a ON a.run_id = r.run_id ORDER BY c.serial, a.run_id, a.archive",
        "INSERT INTO calls (call_id, run_id, modem, number, placed, connected, ended, length_ms, "
        "result, modem_reply) "
        "SELECT k.call_id + c.serial * 1000, k.run_id + c.serial * 1000, k.modem, "
        "'+790' || (10000000 + c.serial), k.placed, k.connected, k.ended, "
        "k.length_ms, k.result, k.modem_reply "
        "FROM bench_copies AS c JOIN runs AS r ON r.meter_id = c.template_meter "
        "JOIN calls AS k ON k.run_id = r.run_id ORDER BY c.serial, k.call_id",
        "INSERT INTO archive_columns (meter_id, archive, position, name, unit) "
        "SELECT c.meter_id, a.archive, a.position, a.name, a.unit FROM bench_copies AS c "
        "JOIN archive_columns AS a ON a.meter_id = c.template_meter "
        "ORDER BY c.serial, a.archive, a.position",
        "INSERT INTO archive_marks (meter_id, archive, complete_up_to) "
        "SELECT c.meter_id, a.archive, a.complete_up_to FROM bench_copies AS c "
        "JOIN archive_marks AS a ON a.meter_id = c.template_meter ORDER BY c.serial, a.archive",
        "INSERT INTO archive_records (meter_id, archive, record_time, record_number, run_id, "
        "abnormal) "
        "SELECT c.meter_id, a.archive, a.record_time, a.record_number, a.run_id + c.serial * 1000, "
        "a.abnormal FROM bench_copies AS c JOIN archive_records AS a "
        "ON a.meter_id = c.template_meter "
        "ORDER BY c.serial, a.archive, a.record_time, a.record_number",
        "INSERT INTO record_values (meter_id, archive, record_time, record_number, position, "
        "text, value) "
        "SELECT c.meter_id, v.archive, v.record_time, v.record_number, v.position, v.text, "
        "v.value FROM bench_copies AS c JOIN record_values AS v ON v.meter_id = c.template_meter "
        "ORDER BY c.serial, v.archive, v.record_time, v.record_number, v.position",
        "DROP TABLE bench_copies",
    };
}

// The templates through the store's own code, then nothing else (the copies follow).
inline void SaveTemplates(const std::string& store, int meters, int days, const LocalHours& clock) {
    const auto kept = OpenReadingStore(store);
    for (int serial = 1; serial <= kMeterKinds && serial <= meters; ++serial) {
        for (const MeterReading& reading : TemplateReadings(serial, days, clock))
            kept->SaveReading(reading);
    }
    OpenCallInStatusStore(store)->Write(CallInStatusOf(meters, clock));
}

inline void SqliteRun(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error != nullptr ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(sql.substr(0, 80) + "...: " + text);
    }
}

// The copies into an SQLite store, left in WAL mode as the store keeps it. The bulk runs with a
// rollback journal (the copies only add pages) and no syncs: a crash here loses a benchmark's
// scratch file only.
inline void CopySqlite(const std::string& path, int meters) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    if (opened != SQLITE_OK) throw std::runtime_error("cannot open " + path);
    SqliteRun(db.get(), "PRAGMA journal_mode = DELETE");
    SqliteRun(db.get(), "PRAGMA synchronous = OFF");
    SqliteRun(db.get(), "PRAGMA cache_size = -262144");
    SqliteRun(db.get(), "BEGIN");
    for (const std::string& sql : CopyStatements(meters)) SqliteRun(db.get(), sql);
    SqliteRun(db.get(), "COMMIT");
    SqliteRun(db.get(), "PRAGMA journal_mode = WAL");
}

// The copies into a PostgreSQL store (a superuser's connection), then ANALYZE, as autovacuum
// would have done by the time a console looks at a month of readings. Foreign keys are not
// checked row by row meanwhile (session_replication_role): the rows copied refer to rows
// copied with them.
inline void CopyPostgres(const std::string& conninfo, int meters) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(conninfo.c_str()),
                                                            &PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("cannot connect: ") +
                                 PQerrorMessage(connection.get()));
    auto run = [&](const std::string& sql) {
        std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), sql.c_str()),
                                                             &PQclear);
        const auto status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw std::runtime_error(sql.substr(0, 80) +
                                     "...: " + PQerrorMessage(connection.get()));
    };
    run("BEGIN");
    run("SET LOCAL session_replication_role = replica");
    run("SET LOCAL work_mem = '256MB'");
    for (const std::string& sql : CopyStatements(meters)) run(sql);
    run("COMMIT");
    run("ANALYZE");
}

}  // namespace trv4::bench
