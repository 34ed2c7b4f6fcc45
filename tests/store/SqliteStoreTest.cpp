/*
 * These tests run the SQLite store against real database files in a temporary folder. They write
 * through SqliteStore or SqliteCallInStatus and then check the outcome twice: through the store's
 * own reading methods, and through Query, which opens a separate read-only connection and so sees
 * just what has been committed. Files of older schema versions are built by hand from the schema
 * scripts through a bare SqliteDatabase and closed at the end of a scope. Opening them with a
 * store class is what brings them to version 4, so the checks on an upgraded file come after that
 * opening. Scenarios from the test namespace get the store, and some also a callback that runs
 * their SQL on the same file.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <latch>
#include <thread>

#include "common/CallInStatusScenarios.h"
#include "common/StoreScenarios.h"
#include "common/StoredReadings.h"
#include "common/TempFolder.h"
#include "platform/Utf8Path.h"
#include "store/SqliteCallInStatus.h"
#include "store/SqliteSchema.h"
#include "store/SqliteStore.h"
#include "store/StoredText.h"

namespace trv4 {
namespace {

using test::ArchiveOf;
using test::ReadingOf;
using test::TempFolder;

// One value of an SQL query, as text.
std::string Query(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(Utf8FromPath(file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    std::string out = "<error>";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        out = "<none>";
        if (sqlite3_step(statement) == SQLITE_ROW) {
            // SQLite converts numbers to text here, which is why counts are compared with strings
            // such as "53". The pointer belongs to the statement and is valid only until it is
            // finalized, so the text is copied into out first.
            const auto* text = sqlite3_column_text(statement, 0);
            out = text != nullptr ? reinterpret_cast<const char*>(text) : "<null>";
        }
    }
    // The statement goes before the connection: sqlite3_close refuses to close while a statement
    // is still alive. Finalizing a null statement, as after a failed prepare, does nothing.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
}

// The newest record time kept for the meter's archive, as another tool asks for it.
std::string NewestKept(const std::filesystem::path& file, int serial, int archive) {
    return Query(file,
                 "SELECT max(r.record_time) FROM archive_records AS r JOIN meters AS m "
                 "USING (meter_id) WHERE m.serial_number = " +
                     std::to_string(serial) + " AND r.archive = " + std::to_string(archive));
}

TEST(SqliteStore, SecondSaveKeepsOnlyTheNewRecordsAndExportGivesThemBack) {
    TempFolder folder;
    const auto file = folder.path() / "readings.sqlite";
    SqliteStore store(file.string());
    // "<null>" instead of "<error>" also shows that the constructor has already made the tables,
    // before anything was saved.
    EXPECT_EQ(NewestKept(file, 42, 0), "<null>");

    // First poll: 48 hourly records ending 13:00.
    const auto first = store.SaveReading(ReadingOf(42, {ArchiveOf(0, 48, "2026-12-15,13:00:00")}));
    // newRecords is indexed by archive number. An archive that was part of the reading gets its
    // count of records not stored before; one that was not part of it gets -1, which is different
    // from 0, "read, but nothing new".
    EXPECT_EQ(first.newRecords[0], 48);
    EXPECT_EQ(first.newRecords[1], -1);
    EXPECT_EQ(NewestKept(file, 42, 0), "2026-12-15 13:00:00");

    // Second poll asked from 13:00 and got that record again plus five newer ones.
    const StoredArchive second = ArchiveOf(0, 53, "2026-12-15,18:00:00", 47);
    ASSERT_EQ(second.records.front().time, "2026-12-15 13:00:00");
    const auto again = store.SaveReading(ReadingOf(42, {second}));
    EXPECT_EQ(again.newRecords[0], 5);
    EXPECT_GT(again.runId, first.runId);
    EXPECT_EQ(NewestKept(file, 42, 0), "2026-12-15 18:00:00");
    EXPECT_EQ(NewestKept(file, 42, 1), "<null>");
    EXPECT_EQ(NewestKept(file, 43, 0), "<null>");

    // Whole archive back, oldest first, fields byte for byte, situations kept.
    const StoredArchive whole = store.ArchiveRecords(42, 0, "", "");
    const StoredArchive expected = ArchiveOf(0, 53, "2026-12-15,18:00:00");
    EXPECT_EQ(whole.names, expected.names);
    EXPECT_EQ(whole.units, expected.units);
    ASSERT_EQ(whole.records.size(), 53u);
    // The five new records of the second reading, and the 48 of the first, as each reading
    // sent them.
    const StoredArchive firstSent = ArchiveOf(0, 48, "2026-12-15,13:00:00");
    // Index 47 is the 13:00 record that both readings sent. It is compared with the first
    // reading's copy, so a repeated record must not replace the stored one.
    for (std::size_t i = 0; i < 48; ++i) {
        EXPECT_EQ(whole.records[i].fields, firstSent.records[i].fields) << i;
        EXPECT_EQ(whole.records[i].abnormal, firstSent.records[i].abnormal) << i;
    }
    // second.records[0] is the repeated 13:00 record, so stored index 48 (14:00) matches
    // second.records[1], and 52 (18:00) matches second.records[5].
    for (std::size_t i = 48; i < 53; ++i)
        EXPECT_EQ(whole.records[i].fields, second.records[i - 47].fields) << i;

    // Both bounds are inclusive: 10:00, 11:00 and 12:00 give three records.
    const StoredArchive period =
        store.ArchiveRecords(42, 0, "2026-12-15 10:00:00", "2026-12-15 12:00:00");
    ASSERT_EQ(period.records.size(), 3u);
    EXPECT_EQ(period.records.front().time, "2026-12-15 10:00:00");
    // Archive 2 was in neither reading, so even its column names are unknown.
    EXPECT_TRUE(store.ArchiveRecords(42, 2, "", "").names.empty());

    // What other tools see: numbers as numbers, names with units, runs and current values.
    EXPECT_EQ(Query(file, "SELECT count(*) FROM archive_records"), "53");
    // The view's column_name is the name and the unit joined by a comma, and a numeric field is
    // stored as a real number beside its text.
    EXPECT_EQ(Query(file,
                    "SELECT typeof(value) FROM archive_values WHERE column_name = 'Vр, м3' "
                    "LIMIT 1"),
              "real");
    // A date field is no number, so its value is NULL while the text stays as the meter sent it,
    // with a comma between date and time. record_time holds the same moment with a blank, hence
    // the replace. One such field per record makes 53.
    EXPECT_EQ(Query(file,
                    "SELECT count(*) FROM archive_values WHERE name = 'Дата' AND "
                    "value IS NULL AND text = replace(record_time, ' ', ',')"),
              "53");
    EXPECT_EQ(Query(file, "SELECT count(*) FROM runs WHERE result = 'completed'"), "2");
    EXPECT_EQ(Query(file, "SELECT label FROM meters WHERE serial_number = 42"), "котельная");
    EXPECT_EQ(Query(file, "SELECT value FROM latest_current_values WHERE position = 1"), "101.32");
    EXPECT_EQ(Query(file, "SELECT count(*) FROM latest_current_values WHERE value IS NULL"), "2");
    // WAL mode is recorded in the database file itself, so this fresh connection sees it without
    // setting anything.
    EXPECT_EQ(Query(file, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(Query(file, "PRAGMA user_version"), "4");
    EXPECT_EQ(Query(file, "SELECT version FROM schema_version"), "4");
    EXPECT_EQ(Query(file, "PRAGMA integrity_check"), "ok");
}

TEST(SqliteStore, AFailedReadingKeepsItsRunAndTheRecordsThatArrived) {
    TempFolder folder;
    SqliteStore store((folder.path() / "s.sqlite").string());
    // The position in the reading's list is not the archive number: archives[0] is archive 1 and
    // archives[1] is archive 3.
    MeterReading reading = ReadingOf(
        7, {ArchiveOf(1, 10, "2026-12-15,13:00:00"), ArchiveOf(3, 4, "2026-12-15,13:00:00")});
    reading.result = RunResult::Failed;
    reading.failureText = "Ошибка чтения записей архива изменения параметров!";
    reading.current.clear();
    const SaveSummary summary = store.SaveReading(reading);
    // Counts sit at the archive numbers, 1 and 3, whatever the run's result was: a failed run does
    // not discard the records that came in before the failure.
    EXPECT_EQ(summary.newRecords, (std::array<int, 4>{-1, 10, -1, 4}));
    const auto file = folder.path() / "s.sqlite";
    EXPECT_EQ(Query(file, "SELECT result || '|' || failure_text FROM runs"),
              "failed|Ошибка чтения записей архива изменения параметров!");
    EXPECT_EQ(Query(file, "SELECT count(*) FROM current_values"), "0");
    // The expected key is derived from the last record's own fields, because the parameter-changes
    // archive keeps its date in a different field from the hourly one.
    EXPECT_EQ(NewestKept(file, 7, 3), RecordTimeKey(reading.archives[1].records.back().fields, 3));
}

TEST(SqliteStore, ReopeningKeepsEverythingAndRefusesOtherFiles) {
    TempFolder folder;
    const auto file = folder.path() / "s.sqlite";
    {
        // The store is a temporary, destroyed at the end of this statement, so its connection is
        // closed before the file is opened again below.
        SqliteStore(file.string())
            .SaveReading(ReadingOf(5, {ArchiveOf(2, 12, "2026-12-15,13:00:00")}));
    }
    SqliteStore reopened(file.string());
    EXPECT_EQ(reopened.ArchiveRecords(5, 2, "", "").records.size(), 12u);

    // A newer schema than this program knows.
    const auto newer = folder.path() / "newer.sqlite";
    {
        SqliteStore created(newer.string());
        // The file is first made as a normal store and then marked with a higher version, so the
        // version number is the one thing that can cause the refusal.
        created.Database().Execute("PRAGMA user_version = 9");
    }
    try {
        SqliteStore refused(newer.string());
        FAIL() << "a newer schema was opened";
    } catch (const StoreError& error) {
        // The message has to name the version it found, so that a user can tell a newer store from
        // a damaged file.
        EXPECT_NE(std::string(error.what()).find("schema version 9"), std::string::npos);
    }
    // Some other program's database, and a file that is no database at all.
    const auto other = folder.path() / "other.sqlite";
    {
        // A bare SqliteDatabase makes a valid SQLite file without the store's tables. The
        // unrelated table t keeps it from looking like a new, empty file, which a store would
        // accept and fill.
        SqliteDatabase db(other.string(), 0);
        db.Execute("CREATE TABLE t (x)");
    }
    EXPECT_THROW(SqliteStore(other.string()), StoreError);
    const auto text = folder.path() / "text.sqlite";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the store looks at it.
    std::ofstream(text) << "no database here, just text that is long enough to be a header\n";
    EXPECT_THROW(SqliteStore(text.string()), StoreError);
    // The parent folder does not exist, and opening a store must report that as a StoreError.
    EXPECT_THROW(SqliteStore((folder.path() / "missing" / "s.sqlite").string()), StoreError);
}

// Programs started by one boot open one new store at the same moment (the hourly poll, the
// call-in service): each opens it, and the schema is made once. Threads start as one here, far
// closer together than programs do, and each round is a new file.
TEST(SqliteStore, ConnectionsOpeningOneNewFileAtOnceAllOpenIt) {
    TempFolder folder;
    constexpr std::size_t kAtOnce = 4;
    // Many rounds are needed because a race shows up only with some interleavings. Even rounds
    // start with no file at all, odd rounds with a file of zero bytes.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto file = folder.path() / ("s" + std::to_string(round) + ".sqlite");
        if (round % 2 == 1) std::ofstream(file).flush();  // an empty file is as new
        // The latch opens once all four threads have arrived, so their constructors run as close
        // together as possible.
        std::latch start(kAtOnce);
        // Sized in advance with one slot per thread: each thread writes its own element, so no
        // lock is needed, and the slots are read after the joins.
        std::vector<std::string> failures(kAtOnce);
        std::vector<std::thread> programs;
        for (std::size_t i = 0; i < kAtOnce; ++i) {
            // The index is captured by value because the loop goes on changing it. The rest is
            // captured by reference, which works because the threads are joined before these
            // locals go out of scope.
            programs.emplace_back([&, i] {
                start.arrive_and_wait();
                // An exception that leaves a thread's function ends the whole program, so the
                // error is carried out as text and checked on the main thread.
                try {
                    SqliteStore store(file.string());
                } catch (const StoreError& error) {
                    failures[i] = error.what();
                }
            });
        }
        for (std::thread& program : programs) program.join();
        for (const std::string& failure : failures) EXPECT_EQ(failure, "");
        // "1 4" means one row in schema_version, holding version 4. A schema made twice would show
        // up as a second row or as an error in one of the threads.
        EXPECT_EQ(Query(file, "SELECT count(*) || ' ' || max(version) FROM schema_version"), "1 4");
        // One failed round is enough to diagnose; going on would repeat the same messages for the
        // remaining files.
        if (::testing::Test::HasFailure()) break;
    }
}

// A store made before stores had their application_id is known by its tables and gets it.
TEST(SqliteStore, AStoreWithoutTheApplicationIdIsKnownByItsTablesAndGetsIt) {
    TempFolder folder;
    const auto file = folder.path() / "s.sqlite";
    {
        SqliteStore store(file.string());
        store.SaveReading(ReadingOf(5, {ArchiveOf(2, 12, "2026-12-15,13:00:00")}));
        // Zero is what SQLite reports for a file whose application_id was never set, so this turns
        // a normal store into one without the mark.
        store.Database().Execute("PRAGMA application_id = 0");
    }
    EXPECT_EQ(SqliteStore(file.string()).ArchiveRecords(5, 2, "", "").records.size(), 12u);
    EXPECT_EQ(Query(file, "PRAGMA application_id"), std::to_string(kSqliteApplicationId));
}

TEST(SqliteStore, ReadingsOfSeveralThreadsAreAllKept) {
    TempFolder folder;
    const auto file = folder.path() / "s.sqlite";
    { SqliteStore create(file.string()); }
    std::vector<std::thread> pollers;
    for (int serial = 1; serial <= 4; ++serial) {
        pollers.emplace_back([&file, serial] {
            SqliteStore store(file.string());  // each thread its own connection
            // The polls bring 24, 26, 28, 30 and 32 records that all end at 13:00, so each poll
            // after the first adds two older ones.
            for (int poll = 0; poll < 5; ++poll)
                store.SaveReading(
                    ReadingOf(serial, {ArchiveOf(0, 24 + 2 * static_cast<std::size_t>(poll),
                                                 "2026-12-15,13:00:00")}));
        });
    }
    for (auto& poller : pollers) poller.join();
    EXPECT_EQ(Query(file, "SELECT count(*) FROM runs"), "20");
    EXPECT_EQ(Query(file, "SELECT count(*) FROM meters"), "4");
    // The generated archives end on the same hour and only reach further back each time.
    EXPECT_EQ(Query(file, "SELECT count(*) FROM archive_records"), std::to_string(4 * 32));
    EXPECT_EQ(Query(file, "PRAGMA integrity_check"), "ok");
}

TEST(SqliteStore, ChangesWithOneTimeAreKeptApartAndEachOnce) {
    TempFolder folder;
    SqliteStore store((folder.path() / "s.sqlite").string());
    test::ChangesWithOneTimeAreKeptApartAndOnce(store);
    // The time alone cannot identify a parameter change, so record_number is part of what tells
    // the records apart. Three numbers in the result mean that none was merged with another.
    EXPECT_EQ(Query(folder.path() / "s.sqlite",
                    "SELECT group_concat(record_number) FROM (SELECT DISTINCT record_number "
                    "FROM archive_values WHERE archive = 3 ORDER BY 1)"),
              "17,18,19");
}

TEST(SqliteStore, TheMarkMovesOnlyForwardAndOnlyWithACompleteRead) {
    TempFolder folder;
    const auto file = folder.path() / "s.sqlite";
    SqliteStore store(file.string());
    // The scenario checks the stored rows by SQL as well, and the callback runs that SQL on this
    // file through Query's own connection.
    test::TheMarkMovesOnlyForwardAndOnlyWithACompleteRead(
        store, [&](const std::string& sql) { return Query(file, sql); });
}

TEST(SqliteStore, EveryCallOfARunIsKeptWithItsRun) {
    TempFolder folder;
    const auto file = folder.path() / "s.sqlite";
    SqliteStore store(file.string());
    test::EveryCallOfARunIsKeptWithItsRun(store,
                                          [&](const std::string& sql) { return Query(file, sql); });
}

// A file written by the version-1 program: two meters' records (changes without numbers), and
// the publishing queue's trigger on runs.
void WriteVersionOneFile(const std::filesystem::path& file) {
    // The connection is local to this function, so the file is closed by the time a test opens it
    // as a store.
    SqliteDatabase db(file.string(), 1000);
    db.Execute("PRAGMA journal_mode = WAL");
    db.Execute(kSqliteSchemaV1);
    db.Execute("PRAGMA user_version = 1");
    // The trigger exists before the runs are inserted, so the two fixture runs enter the queue.
    // The final DELETE empties it again, which lets a test attribute a later queue row to its own
    // save.
    db.Execute(R"sql(
CREATE TABLE publish_pending (run_id INTEGER PRIMARY KEY REFERENCES runs (run_id),
                              messages_done INTEGER NOT NULL DEFAULT 0, claim TEXT,
                              claimed_at INTEGER);
CREATE TRIGGER runs_queue_for_publishing AFTER INSERT ON runs
BEGIN INSERT INTO publish_pending (run_id) VALUES (new.run_id); END;
INSERT INTO meters VALUES (1, 42, 2020, 'котельная'), (2, 43, 2021, '');
INSERT INTO runs VALUES (1, 1, 'COM3', '2026-12-15 13:00:00', '2026-12-15 13:01:00', 'completed', ''),
                        (2, 2, 'COM4', '2026-12-15 13:00:00', '2026-12-15 13:01:00', 'failed', 'x');
INSERT INTO archive_columns VALUES (1, 0, 1, 'Vр', 'м3'), (1, 0, 2, 'Дата', '');
INSERT INTO archive_records VALUES (1, 0, '2026-12-15 11:00:00', 1, 'Вскрытие'),
                                   (1, 0, '2026-12-15 12:00:00', 1, ''),
                                   (1, 3, '2026-12-01 08:00:00', 1, ''),
                                   (2, 1, '2026-12-14 00:00:00', 2, '');
INSERT INTO record_values VALUES (1, 0, '2026-12-15 11:00:00', 1, '12.5', 12.5),
                                 (1, 0, '2026-12-15 11:00:00', 2, '2026-12-15,11:00:00', NULL),
                                 (1, 0, '2026-12-15 12:00:00', 1, '13', 13),
                                 (1, 0, '2026-12-15 12:00:00', 2, '2026-12-15,12:00:00', NULL),
                                 (1, 3, '2026-12-01 08:00:00', 1, '5', 5),
                                 (2, 1, '2026-12-14 00:00:00', 1, '7', 7);
DELETE FROM publish_pending;
)sql");
}

TEST(SqliteStore, AVersionOneFileIsUpgradedKeepingItsRecordsWithMarksAtTheNewest) {
    TempFolder folder;
    const auto file = folder.path() / "v1.sqlite";
    WriteVersionOneFile(file);
    {
        // Opening the file performs the upgrade; everything below already reads the new tables.
        SqliteStore store(file.string());
        const StoredArchive hourly = store.ArchiveRecords(42, 0, "", "");
        ASSERT_EQ(hourly.records.size(), 2u);
        EXPECT_EQ(hourly.names, (std::vector<std::string>{"Vр", "Дата"}));
        EXPECT_EQ(hourly.records[0].fields,
                  (std::vector<std::string>{"12.5", "2026-12-15,11:00:00"}));
        EXPECT_EQ(hourly.records[0].abnormal, (std::vector<std::string>{"Вскрытие"}));
        // Version 1 kept no record numbers, so an upgraded change carries 0.
        EXPECT_EQ(store.ArchiveRecords(42, 3, "", "").records.at(0).number, 0);
        // Asked from where version 1 asked: the newest record of each archive.
        EXPECT_EQ(store.CompleteUpTo(42, 0), "2026-12-15 12:00:00");
        EXPECT_EQ(store.CompleteUpTo(42, 3), "2026-12-01 08:00:00");
        EXPECT_EQ(store.CompleteUpTo(43, 1), "2026-12-14 00:00:00");
        // This archive has no records for meter 43, so it gets no mark, as opposed to an empty
        // text.
        EXPECT_FALSE(store.CompleteUpTo(43, 0));

        // The new rules hold on the upgraded tables; the queue's trigger still fills the queue.
        StoredArchive hourlyRead = ArchiveOf(0, 3, "2026-12-15,14:00:00");
        // The mark belongs to the archive and not to the run: with completeUpTo set it moves to
        // 14:00 even though the run is saved as incomplete.
        hourlyRead.completeUpTo = hourlyRead.records.back().time;
        const SaveSummary saved = store.SaveReading(
            ReadingOf(42, {hourlyRead, test::ChangesAt("2026-12-01,08:00:00", {5, 6})},
                      RunResult::Incomplete));
        // Both changes have the same time as the fixture's change, yet both are new, because their
        // numbers 5 and 6 differ from its 0.
        EXPECT_EQ(saved.newRecords[3], 2);
        EXPECT_EQ(store.CompleteUpTo(42, 0), "2026-12-15 14:00:00");
        EXPECT_EQ(Query(file, "SELECT count(*) FROM publish_pending"), "1");
    }
    EXPECT_EQ(Query(file, "PRAGMA user_version"), "4");
    EXPECT_EQ(Query(file, "SELECT version FROM schema_version"), "4");
    EXPECT_EQ(Query(file, "SELECT count(*) FROM archive_records"), "8");  // 4 + 2 hourly, 2 changes
    EXPECT_EQ(Query(file, "SELECT count(*) FROM runs"), "3");
    // The fixture holds runs 1 and 2, so the save above made run 3. It owns the two new hourly
    // records and the two changes; the repeated 12:00 record stays with run 1.
    EXPECT_EQ(Query(file, "SELECT count(*) FROM archive_records WHERE run_id = 3"), "4");
    EXPECT_EQ(Query(file, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Query(file, "PRAGMA foreign_key_check"), "<none>");
    // No table or index whose name ends in _v2 or _v4 may be left behind after the upgrade.
    EXPECT_EQ(Query(file, "SELECT count(*) FROM sqlite_schema WHERE name GLOB '*_v[24]'"), "0");
    // Dropping a table in SQLite drops its indexes and triggers too, so an upgrade that rebuilds a
    // table has to bring these back under their names.
    EXPECT_EQ(Query(file,
                    "SELECT count(*) FROM sqlite_schema WHERE name IN "
                    "('archive_records_by_run', 'runs_by_meter', 'runs_queue_for_publishing', "
                    "'calls_by_run')"),
              "4");
    EXPECT_EQ(Query(file,
                    "SELECT value FROM archive_values WHERE record_number = 6 AND "
                    "position = 1"),
              "6.0");

    // A second opening changes nothing: the mark moved by the save stays.
    const std::string schemaAfter = Query(file, "SELECT group_concat(sql, ';') FROM sqlite_schema");
    SqliteStore again(file.string());
    EXPECT_EQ(again.CompleteUpTo(42, 0), "2026-12-15 14:00:00");
    EXPECT_EQ(Query(file, "SELECT group_concat(sql, ';') FROM sqlite_schema"), schemaAfter);
    EXPECT_EQ(Query(file, "SELECT count(*) FROM archive_records"), "8");
}

// Two services writing their status into one file, each through a connection of its own.
TEST(SqliteStore, CallInServicesKeepTheirOwnStatusRows) {
    TempFolder folder;
    const std::string file = (folder.path() / "readings.sqlite").string();
    // Three connections are open on one file at the same time, and the first of them finds no file
    // there yet.
    SqliteCallInStatus a(file), b(file);
    SqliteStore readings(file);
    test::TwoServicesKeepTheirOwnStatusRows(a, b, readings);
}

// A file of version 2 gets the call-in tables and keeps what it holds.
TEST(SqliteStore, AVersionTwoFileIsUpgradedWithTheCallInTables) {
    TempFolder folder;
    const auto file = folder.path() / "v2.sqlite";
    {
        SqliteDatabase db(file.string(), 1000);
        db.Execute("PRAGMA journal_mode = WAL");
        // The scripts go in the order of the versions, since the upgrade to version 2 builds on
        // the tables of version 1.
        db.Execute(kSqliteSchemaV1);
        db.Execute(kSqliteUpgradeToV2);
        db.Execute("PRAGMA user_version = 2");
        db.Execute(
            "INSERT INTO meters VALUES (1, 42, 2020, ''); "
            "INSERT INTO runs VALUES (1, 1, 'COM3', '2026-12-15 13:00:00', "
            "'2026-12-15 13:01:00', 'incomplete', '');");
    }
    {
        // The upgrade also has to work when the status class, not SqliteStore, is the first to
        // open an old file.
        SqliteCallInStatus status(file.string());
        CallInStatusUpdate update = test::UpdateOf("box", test::At(5));
        update.replace = true;
        update.meters = {test::MeterRow(42, CallInState::Idle, "10.0.0.1:5000", test::At(4))};
        status.Write(update);
        const CallInStatusReport report = status.Read(std::nullopt);
        ASSERT_EQ(report.meters.size(), 1u);
        // The update carried no reading result. This value and the end time below come from the
        // run already in the file, found through serial number 42.
        EXPECT_EQ(report.meters[0].lastResult, "incomplete");
        EXPECT_EQ(report.meters[0].lastReadEnded, TimeOfUtcText("2026-12-15 13:01:00"));
    }
    EXPECT_EQ(Query(file, "PRAGMA user_version"), "4");
    EXPECT_EQ(Query(file, "SELECT version FROM schema_version"), "4");
    EXPECT_EQ(Query(file, "SELECT count(*) FROM runs"), "1");
    EXPECT_EQ(Query(file, "PRAGMA application_id"), std::to_string(kSqliteApplicationId));
    EXPECT_EQ(Query(file, "PRAGMA foreign_key_check"), "<none>");
}

// A version-2 file gets the calls table; what it held stays, and calls are kept from then on.
TEST(SqliteStore, AVersionTwoFileIsUpgradedWithTheCallsTable) {
    TempFolder folder;
    const auto file = folder.path() / "v2.sqlite";
    {
        SqliteDatabase db(file.string(), 1000);
        db.Execute(kSqliteSchemaV1);
        db.Execute(kSqliteUpgradeToV2);
        db.Execute("PRAGMA user_version = 2");
        db.Execute(
            "INSERT INTO meters VALUES (1, 42, 2020, ''); "
            "INSERT INTO runs VALUES (1, 1, 'COM3', '2026-12-15 13:00:00', "
            "'2026-12-15 13:01:00', 'completed', '')");
    }
    {
        SqliteStore store(file.string());
        // A reading without archives: the run and its one call are all there is to store.
        MeterReading reading = ReadingOf(42, {});
        StoredCall call;
        call.modem = "/dev/ttyUSB0";
        call.number = "+79001234567";
        call.result = CallOutcome::Busy;
        call.modemReply = "BUSY";
        call.placed = call.ended = reading.started;
        reading.calls = {call};
        store.SaveReading(reading);
    }
    EXPECT_EQ(Query(file, "PRAGMA user_version"), "4");
    EXPECT_EQ(Query(file, "SELECT version FROM schema_version"), "4");
    EXPECT_EQ(Query(file, "SELECT group_concat(port) FROM runs"), "COM3,tcp://127.0.0.1:4001");
    // The fixture's run has number 1, so the call must point to run 2, the one saved together with
    // it.
    EXPECT_EQ(Query(file, "SELECT run_id || ' ' || result || ' ' || modem_reply FROM calls"),
              "2 busy BUSY");
    EXPECT_EQ(Query(file, "PRAGMA foreign_key_check"), "<none>");
}

// A file of version 3 as its program left it, with the publishing queue's trigger on runs.
void WriteVersionThreeFile(const std::filesystem::path& file) {
    SqliteDatabase db(file.string(), 1000);
    db.Execute("PRAGMA journal_mode = WAL");
    db.Execute(kSqliteSchemaV1);
    db.Execute(kSqliteUpgradeToV2);
    db.Execute(kSqliteCallInStatusV3);
    db.Execute(kSqliteV3Calls);
    // Both places that hold the version are set to 3 by hand, so that the file looks like a
    // finished version-3 store.
    db.Execute("UPDATE schema_version SET version = 3");
    db.Execute("PRAGMA user_version = 3");
    db.Execute(R"sql(
CREATE TABLE publish_pending (run_id INTEGER PRIMARY KEY REFERENCES runs (run_id),
                              messages_done INTEGER NOT NULL DEFAULT 0, claim TEXT,
                              claimed_at INTEGER);
CREATE TRIGGER runs_queue_for_publishing AFTER INSERT ON runs
BEGIN INSERT INTO publish_pending (run_id) VALUES (new.run_id); END;
)sql");
    // Inserted after the trigger was made, so its runs may enter the queue; the DELETE below
    // leaves the queue empty for the test.
    db.Execute(test::kVersionThreeRows);
    db.Execute("DELETE FROM publish_pending");
}

// Version 3 to 4: the failed call's run is told as one, the rest stays as it was; the runs,
// archives, calls and call-in tables take the texts of version 4 (the refusals among the
// strangers), with their indexes, views and the queue's trigger.
TEST(SqliteStore, AVersionThreeFileIsUpgradedTellingFailedCallsAndTakingRefusals) {
    TempFolder folder;
    const auto file = folder.path() / "v3.sqlite";
    WriteVersionThreeFile(file);
    // The temporary status object is constructed, and the file thereby upgraded, before the
    // scenario sends its first query.
    test::VersionThreeRowsAreUpgraded(SqliteCallInStatus(file.string()),
                                      [&](const std::string& sql) { return Query(file, sql); });
    EXPECT_EQ(Query(file, "PRAGMA user_version"), "4");
    EXPECT_EQ(Query(file, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Query(file, "PRAGMA foreign_key_check"), "<none>");
    EXPECT_EQ(Query(file, "SELECT count(*) FROM sqlite_schema WHERE name GLOB '*_v4'"), "0");
    EXPECT_EQ(Query(file,
                    "SELECT count(*) FROM sqlite_schema WHERE name IN ('runs_by_meter', "
                    "'calls_by_run', 'runs_queue_for_publishing', 'call_in_status', "
                    "'latest_current_values')"),
              "5");

    // The checks hold: a text of no set is refused; new runs still go to the queue.
    SqliteStore store(file.string());
    // The statement goes through a bare SqliteDatabase, past the code that turns enum values into
    // texts, so the refusal has to come from the table itself. "done" is not one of the run
    // results.
    EXPECT_THROW(SqliteDatabase(file.string(), 1000)
                     .Execute("INSERT INTO runs VALUES (9, 1, 'x', '', '', 'done', '')"),
                 StoreError);
    MeterReading reading = ReadingOf(42, {}, RunResult::CallFailed);
    StoredCall call;
    call.result = CallOutcome::NoCarrier;
    reading.calls = {call};
    const SaveSummary saved = store.SaveReading(reading);
    EXPECT_EQ(Query(file, "SELECT result FROM runs WHERE run_id = " + std::to_string(saved.runId)),
              "call-failed");
    // The fixture left the queue empty, so this row comes from the run just saved. The refused
    // INSERT added none.
    EXPECT_EQ(Query(file, "SELECT count(*) FROM publish_pending"), "1");
}

}  // namespace
}  // namespace trv4
