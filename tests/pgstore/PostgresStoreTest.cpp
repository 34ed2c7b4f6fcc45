#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <pqxx/pqxx>
#include <thread>

#include "common/CallInStatusScenarios.h"
#include "common/LoopbackServer.h"
#include "common/PostgresServer.h"
#include "common/StoreScenarios.h"
#include "common/StoredReadings.h"
#include "common/TempFolder.h"
#include "pgstore/PostgresAddress.h"
#include "pgstore/PostgresCallInStatus.h"
#include "pgstore/PostgresPublishQueue.h"
#include "pgstore/PostgresSchema.h"
#include "pgstore/PostgresStore.h"
#include "publish/MqttSettings.h"
#include "store/SqliteStore.h"

namespace trv4 {
namespace {

using test::ArchiveOf;
using test::HourAfter;
using test::PostgresServer;
using test::ReadingOf;

class PostgresStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new PostgresServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ::setenv("PGPASSWORD", PostgresServer::kAdminPassword, 1);
        ::setenv("PGPASSFILE", "/nonexistent", 1);
        database_ = server_->CreateDatabase();
    }

    std::string Url() const { return server_->Url(database_); }
    std::string Query(const std::string& sql) const { return server_->Query(sql, database_); }

    static PostgresServer* server_;
    std::string database_;
};

PostgresServer* PostgresStoreTest::server_ = nullptr;

// Hours from 2026-12-15 13:00 to a record's time key ("2026-12-16 01:00:00": 12).
int HoursAfterStart(const std::string& timeKey) {
    return (std::stoi(timeKey.substr(8, 2)) - 15) * 24 + std::stoi(timeKey.substr(11, 2)) - 13;
}

std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const StoreError& error) {
        return error.what();
    }
    return "(no error)";
}

// The same polls, saved into each store: the same summaries, the same records back.
TEST_F(PostgresStoreTest, KeepsWhatTheSqliteStoreKeepsFromTheSamePolls) {
    test::TempFolder folder;
    SqliteStore sqlite((folder.path() / "readings.sqlite").string());
    PostgresStore postgres(Url());
    EXPECT_EQ(Query("SELECT max(version) FROM schema_version"), "4");

    const std::vector<MeterReading> polls = {
        ReadingOf(42, {ArchiveOf(0, 48, HourAfter(0)), ArchiveOf(1, 10, HourAfter(0))}),
        // From the newest record held: it comes again, with five newer ones.
        ReadingOf(42, {ArchiveOf(0, 53, HourAfter(5), 47)}),
        ReadingOf(43, {ArchiveOf(3, 12, HourAfter(0)), ArchiveOf(2, 3, HourAfter(0))}),
        ReadingOf(42, {}, RunResult::Failed),
        // The same period twice in one reading's archive list: kept once.
        ReadingOf(43, {ArchiveOf(0, 4, HourAfter(2)), ArchiveOf(0, 4, HourAfter(2))}),
    };
    for (const MeterReading& poll : polls) {
        const SaveSummary fromSqlite = sqlite.SaveReading(poll);
        const SaveSummary fromPostgres = postgres.SaveReading(poll);
        EXPECT_EQ(fromSqlite.newRecords, fromPostgres.newRecords);
    }
    EXPECT_EQ(postgres.ArchiveRecords(42, 0, "", "").records.back().time, "2026-12-15 18:00:00");
    EXPECT_TRUE(postgres.ArchiveRecords(42, 3, "", "").records.empty());
    EXPECT_TRUE(postgres.ArchiveRecords(99, 0, "", "").records.empty());
    for (int serial : {42, 43}) {
        for (int archive = 0; archive < 4; ++archive) {
            for (const auto& [from, to] : {std::pair<std::string, std::string>{"", ""},
                                           {"2026-12-15 10:00:00", "2026-12-15 16:00:00"}}) {
                const StoredArchive a = sqlite.ArchiveRecords(serial, archive, from, to);
                const StoredArchive b = postgres.ArchiveRecords(serial, archive, from, to);
                EXPECT_EQ(a.names, b.names);
                EXPECT_EQ(a.units, b.units);
                ASSERT_EQ(a.records.size(), b.records.size()) << serial << "/" << archive;
                for (std::size_t i = 0; i < a.records.size(); ++i) {
                    EXPECT_EQ(a.records[i].time, b.records[i].time);
                    EXPECT_EQ(a.records[i].fields, b.records[i].fields);
                    EXPECT_EQ(a.records[i].abnormal, b.records[i].abnormal);
                }
            }
        }
    }
    EXPECT_EQ(Query("SELECT count(*) FROM archive_records"), "82");  // 48 + 5 + 10 + 12 + 3 + 4
    EXPECT_EQ(Query("SELECT count(*) FROM runs WHERE result = 'failed'"), "1");
    EXPECT_EQ(Query("SELECT value FROM current_values WHERE caption = 'Давление' LIMIT 1"),
              "101.32");
    EXPECT_EQ(Query("SELECT count(*) FROM current_values WHERE value IS NULL"), "10");
}

// Two boxes poll overlapping meter lists at the same time, each starting from the newest record
// the database holds: every record is kept once, none is lost, and the counts of new records
// add up to what is kept.
TEST_F(PostgresStoreTest, TwoBoxesPollingTheSameMetersAtOnceKeepEveryRecordOnce) {
    { PostgresStore schema(Url()); }  // the schema, as the first run makes it
    constexpr int kPolls = 6;
    std::atomic<int> counted{0};
    std::vector<std::string> failures(2);
    const auto box = [&](int index, std::vector<int> serials) {
        try {
            PostgresStore store(Url());
            for (int poll = 0; poll < kPolls; ++poll) {
                for (int serial : serials) {
                    // Each poll finds two more hours in the meter; the period starts at the mark
                    // (read again, as the meter's archive query includes it), each read complete.
                    // Both boxes read the same meter, whose clock only goes on: a box behind the
                    // other finds at least what the other stored.
                    const auto mark = store.CompleteUpTo(serial, 0);
                    const int held = mark ? HoursAfterStart(*mark) : -24;
                    const int last = std::max(2 * poll + 2, held);
                    const std::size_t count = static_cast<std::size_t>(last - held + 1);
                    StoredArchive read = ArchiveOf(0, count, HourAfter(last));
                    read.completeUpTo = read.records.back().time;
                    const SaveSummary summary = store.SaveReading(ReadingOf(serial, {read}));
                    counted += summary.newRecords[0];
                }
            }
        } catch (const std::exception& error) {
            failures[static_cast<std::size_t>(index)] = error.what();
        }
    };
    std::thread first(box, 0, std::vector<int>{1, 2, 3, 4, 5, 6});
    std::thread second(box, 1, std::vector<int>{6, 5, 4, 3, 7, 8});
    first.join();
    second.join();
    EXPECT_EQ(failures[0], "");
    EXPECT_EQ(failures[1], "");
    // Each meter: 24 hours before 13:00, 13:00 itself and the hours up to 2 * kPolls after it.
    const int perMeter = 24 + 1 + 2 * kPolls;
    EXPECT_EQ(Query("SELECT count(*) FROM archive_records"), std::to_string(8 * perMeter));
    EXPECT_EQ(counted.load(), 8 * perMeter);
    EXPECT_EQ(Query("SELECT count(DISTINCT (meter_id, record_time)) FROM archive_records"),
              std::to_string(8 * perMeter));
    EXPECT_EQ(Query("SELECT count(*) FROM archive_records r WHERE NOT EXISTS "
                    "(SELECT 1 FROM record_values v WHERE v.meter_id = r.meter_id "
                    " AND v.archive = r.archive AND v.record_time = r.record_time)"),
              "0");
    EXPECT_EQ(Query("SELECT count(*) FROM meters"), "8");
}

// Services of one boot, or of several boxes, open a new database at once, the call-in service
// its status tables and the publishing queue too: each opens it, and the schema is made once.
TEST_F(PostgresStoreTest, BoxesOpeningAFreshDatabaseAtOnceMakeTheSchemaOnce) {
    const std::vector<std::function<void(const std::string&)>> opens = {
        [](const std::string& url) { PostgresStore store(url); },
        [](const std::string& url) { PostgresCallInStatus status(url); },
        [](const std::string& url) { PostgresPublishQueue queue(url); },
        [](const std::string& url) { PostgresStore store(url); },
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A schema of its own each round: faster to make than a database.
        const std::string schema = "round" + std::to_string(round);
        server_->Execute("CREATE SCHEMA " + schema, database_);
        const std::string url = Url() + "?options=-csearch_path%3D" + schema;
        std::vector<std::string> failures(opens.size());
        std::vector<std::thread> boxes;
        for (std::size_t i = 0; i < opens.size(); ++i)
            boxes.emplace_back([&, i] { failures[i] = ErrorOf([&] { opens[i](url); }); });
        for (auto& box : boxes) box.join();
        for (const auto& failure : failures) EXPECT_EQ(failure, "(no error)");
        EXPECT_EQ(
            Query("SELECT count(*) || ' ' || max(version) FROM " + schema + ".schema_version"),
            "1 4");
        if (HasFailure()) break;
    }
}

// A database holding tables of our names that are not our schema is refused and left alone.
TEST_F(PostgresStoreTest, TablesOfAnotherProgramAreRefusedAndLeftAlone) {
    const struct {
        const char* what;
        const char* tables;
        const char* names;
        const char* says;
    } cases[] = {
        {"meters and runs of its own", "CREATE TABLE meters (x int); CREATE TABLE runs (y int)",
         "meters,runs", "holds tables of another kind (meters, runs without"},
        {"a schema_version of its own",
         "CREATE TABLE schema_version (version int); INSERT INTO schema_version VALUES (1)",
         "schema_version", "holds tables of another kind (schema_version without"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string database = server_->CreateDatabase();
        server_->Execute(c.tables, database);
        const std::string error = ErrorOf([&] { PostgresStore store(server_->Url(database)); });
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(server_->Query("SELECT string_agg(table_name, ',' ORDER BY table_name) "
                                 "FROM information_schema.tables WHERE table_schema = 'public'",
                                 database),
                  c.names);
    }
}

TEST_F(PostgresStoreTest, ThePasswordComesFromTheEnvironmentOrThePasswordFileOnly) {
    ::unsetenv("PGPASSWORD");
    ::setenv("PGPASSFILE", server_->WritePasswordFile().c_str(), 1);
    EXPECT_NO_THROW(PostgresStore store(Url()));

    // A password in the meter list is refused, and not repeated in the message.
    const std::string withPassword =
        "postgresql://trv4admin:admin-secret@127.0.0.1:" + std::to_string(server_->Port()) + "/" +
        database_;
    for (const std::string& store :
         {withPassword, "host=127.0.0.1 password=admin-secret dbname=" + database_,
          Url() + "?password=admin-secret"}) {
        const std::string error = ErrorOf([&] { PostgresStore refused(store); });
        EXPECT_NE(error.find("PGPASSWORD"), std::string::npos) << error;
        EXPECT_EQ(error.find("admin-secret"), std::string::npos) << error;
    }
}

TEST_F(PostgresStoreTest, EachBadStoreGetsAClearMessageAndKeepsWhatIsStored) {
    {
        PostgresStore store(Url());
        store.SaveReading(ReadingOf(42, {ArchiveOf(0, 5, HourAfter(0))}));
    }
    server_->Execute("CREATE ROLE reader LOGIN PASSWORD 'reader-secret'");
    server_->Execute("CREATE DATABASE readonly_" + database_);
    const std::string port = std::to_string(server_->Port());
    struct Case {
        std::string store;
        std::string password;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"postgresql://[::1/db", "x", {"no PostgreSQL connection string", "postgresql://[::1/db"}},
        {"postgresql://127.0.0.1:" + std::to_string(test::ClosedLoopbackPort()) + "/db",
         "x",
         {"Cannot connect to the store postgresql://127.0.0.1:", "Connection refused"}},
        {Url(), "wrong-password", {"password authentication failed for user \"trv4admin\""}},
        {Url(), "", {"no password supplied"}},
        {server_->Url("no_such_database"),
         PostgresServer::kAdminPassword,
         {"database \"no_such_database\" does not exist"}},
        {server_->Url("readonly_" + database_, "reader"),
         "reader-secret",
         {"permission denied for schema public", "needs CREATE on the schema"}},
    };
    for (const Case& c : cases) {
        if (c.password.empty()) {
            ::unsetenv("PGPASSWORD");
        } else {
            ::setenv("PGPASSWORD", c.password.c_str(), 1);
        }
        const std::string error = ErrorOf([&] { PostgresStore store(c.store); });
        for (const std::string& part : c.expected) {
            EXPECT_NE(error.find(part), std::string::npos) << c.store << ": " << error;
        }
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        if (!c.password.empty() && c.password != "x") {
            EXPECT_EQ(error.find(c.password), std::string::npos) << error;
        }
    }
    EXPECT_EQ(Query("SELECT count(*) FROM archive_records"), "5");

    // A schema newer than this program's is left alone.
    const int newerVersion = kPostgresSchemaVersion + 1;
    server_->Execute("UPDATE schema_version SET version = " + std::to_string(newerVersion),
                     database_);
    ::setenv("PGPASSWORD", PostgresServer::kAdminPassword, 1);
    const std::string newer = ErrorOf([&] { PostgresStore store(Url()); });
    EXPECT_NE(newer.find("schema version " + std::to_string(newerVersion) +
                         ", newer than this program's " + std::to_string(kPostgresSchemaVersion)),
              std::string::npos)
        << newer;
    EXPECT_EQ(Query("SELECT count(*) FROM archive_records"), "5");
}

// The server ends the session between two saves (a restart, an administrator): the save fails
// with a clear text and keeps nothing half; the next run saves again.
TEST_F(PostgresStoreTest, AConnectionLostBeforeASaveKeepsNothingHalf) {
    PostgresStore store(Url());
    store.SaveReading(ReadingOf(42, {ArchiveOf(0, 5, HourAfter(0))}));
    server_->Execute(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
        "WHERE datname = '" +
        database_ + "' AND pid <> pg_backend_pid()");
    const std::string error =
        ErrorOf([&] { store.SaveReading(ReadingOf(42, {ArchiveOf(0, 8, HourAfter(3))})); });
    EXPECT_NE(error.find("Store " + Url() + " (saving a reading)"), std::string::npos) << error;
    EXPECT_EQ(Query("SELECT count(*) FROM archive_records"), "5");
    EXPECT_EQ(Query("SELECT count(*) FROM runs"), "1");
    PostgresStore again(Url());
    EXPECT_EQ(again.SaveReading(ReadingOf(42, {ArchiveOf(0, 8, HourAfter(3))})).newRecords[0], 3);
}

TEST_F(PostgresStoreTest, ChangesWithOneTimeAreKeptApartAndEachOnce) {
    PostgresStore store(Url());
    test::ChangesWithOneTimeAreKeptApartAndOnce(store);
    EXPECT_EQ(Query("SELECT string_agg(DISTINCT record_number::text, ',') FROM archive_values "
                    "WHERE archive = 3"),
              "17,18,19");
}

TEST_F(PostgresStoreTest, TheMarkMovesOnlyForwardAndOnlyWithACompleteRead) {
    PostgresStore store(Url());
    test::TheMarkMovesOnlyForwardAndOnlyWithACompleteRead(
        store, [&](const std::string& sql) { return Query(sql); });
}

TEST_F(PostgresStoreTest, EveryCallOfARunIsKeptWithItsRun) {
    PostgresStore store(Url());
    test::EveryCallOfARunIsKeptWithItsRun(store,
                                          [&](const std::string& sql) { return Query(sql); });
}

TEST_F(PostgresStoreTest, AVersionOneStoreIsUpgradedKeepingItsRecordsWithMarksAtTheNewest) {
    {
        pqxx::connection connection(ParsePostgresAddress(Url()).conninfo);
        pqxx::work transaction(connection);
        transaction.exec(kPostgresSchemaV1);
        transaction.exec(R"sql(
INSERT INTO meters (meter_id, serial_number, year, label) VALUES (1, 42, 2020, ''), (2, 43, 2021, '');
INSERT INTO runs (run_id, meter_id, port, started, ended, result)
VALUES (1, 1, 'COM3', '2026-12-15 13:00:00', '2026-12-15 13:01:00', 'completed'),
       (2, 2, 'COM4', '2026-12-15 13:00:00', '2026-12-15 13:01:00', 'failed');
INSERT INTO archive_records VALUES (1, 0, '2026-12-15 11:00:00', 1, 'Вскрытие'),
                                   (1, 0, '2026-12-15 12:00:00', 1, ''),
                                   (1, 3, '2026-12-01 08:00:00', 1, ''),
                                   (2, 1, '2026-12-14 00:00:00', 2, '');
INSERT INTO record_values VALUES (1, 0, '2026-12-15 11:00:00', 1, '12.5', 12.5),
                                 (1, 0, '2026-12-15 12:00:00', 1, '13', 13),
                                 (1, 3, '2026-12-01 08:00:00', 1, '5', 5);
SELECT setval(pg_get_serial_sequence('meters', 'meter_id'), 2);
SELECT setval(pg_get_serial_sequence('runs', 'run_id'), 2);
)sql");
        transaction.commit();
    }
    {
        PostgresStore store(Url());
        EXPECT_EQ(Query("SELECT max(version) FROM schema_version"), "4");
        const StoredArchive hourly = store.ArchiveRecords(42, 0, "", "");
        ASSERT_EQ(hourly.records.size(), 2u);
        EXPECT_EQ(hourly.records[0].fields, (std::vector<std::string>{"12.5"}));
        EXPECT_EQ(hourly.records[0].abnormal, (std::vector<std::string>{"Вскрытие"}));
        EXPECT_EQ(store.CompleteUpTo(42, 0), "2026-12-15 12:00:00");
        EXPECT_EQ(store.CompleteUpTo(42, 3), "2026-12-01 08:00:00");
        EXPECT_EQ(store.CompleteUpTo(43, 1), "2026-12-14 00:00:00");
        EXPECT_FALSE(store.CompleteUpTo(43, 0));

        StoredArchive hourlyRead = ArchiveOf(0, 3, "2026-12-15,14:00:00");
        hourlyRead.completeUpTo = hourlyRead.records.back().time;
        const SaveSummary saved = store.SaveReading(
            ReadingOf(42, {hourlyRead, test::ChangesAt("2026-12-01,08:00:00", {5, 6})},
                      RunResult::Incomplete));
        EXPECT_EQ(saved.newRecords[0], 2);
        EXPECT_EQ(saved.newRecords[3], 2);
        EXPECT_EQ(store.CompleteUpTo(42, 0), "2026-12-15 14:00:00");
    }
    // A second opening changes nothing: the mark moved by the save stays.
    PostgresStore again(Url());
    EXPECT_EQ(again.CompleteUpTo(42, 0), "2026-12-15 14:00:00");
    EXPECT_EQ(Query("SELECT count(*) FROM schema_version"), "1");
    EXPECT_EQ(Query("SELECT count(*) FROM archive_records"), "8");
    EXPECT_EQ(Query("SELECT count(*) FROM archive_marks"), "3");
    EXPECT_EQ(Query("SELECT count(*) FROM runs WHERE result = 'incomplete'"), "1");
    EXPECT_EQ(Query("SELECT to_regclass('call_in_status') IS NOT NULL"), "t");
}

// Version 3 to 4, as the SQLite store does it.
TEST_F(PostgresStoreTest, AVersionThreeStoreIsUpgradedTellingFailedCallsAndTakingRefusals) {
    {
        pqxx::connection connection(ParsePostgresAddress(Url()).conninfo);
        pqxx::work transaction(connection);
        transaction.exec(kPostgresSchemaV1);
        transaction.exec(kPostgresUpgradeToV2);
        transaction.exec(kPostgresCallInStatusV3);
        transaction.exec(kPostgresV3Calls);
        transaction.exec("UPDATE schema_version SET version = 3");
        transaction.exec(test::kVersionThreeRows);
        transaction.commit();
    }
    { PostgresStore upgraded(Url()); }
    test::VersionThreeRowsAreUpgraded(PostgresCallInStatus(Url()),
                                      [&](const std::string& sql) { return Query(sql); });
    pqxx::connection connection(ParsePostgresAddress(Url()).conninfo);
    pqxx::work transaction(connection);
    EXPECT_THROW(transaction.exec("UPDATE runs SET result = 'done' WHERE run_id = 3"),
                 pqxx::check_violation);
}

// Two boxes' services writing their status into one database, each over its own connection.
TEST_F(PostgresStoreTest, CallInServicesKeepTheirOwnStatusRows) {
    PostgresCallInStatus a(Url()), b(Url());
    PostgresStore readings(Url());
    test::TwoServicesKeepTheirOwnStatusRows(a, b, readings);
}

// No message quoting a store or broker address shows its password, however malformed.
TEST(AddressMessages, NeverShowAPassword) {
    const std::vector<std::string> stores{"postgresql://u:s3cr%zzet@127.0.0.1/db",
                                          "postgresql://u:s3cret@127.0.0.1:notaport/db",
                                          "postgresql://u:s3cret@[::1/db",
                                          "postgresql:host=127.0.0.1 password=s3cret dbname",
                                          "postgresql:host=127.0.0.1 password='s3 cret' dbname",
                                          "postgresql://u@127.0.0.1/db?password=s3cret&bogus=1",
                                          "postgresql:host=127.0.0.1 PASSWORD = s3cret port=x"};
    for (const std::string& store : stores) {
        try {
            ParsePostgresAddress(store);
            ADD_FAILURE() << "taken: " << store;
        } catch (const StoreError& error) {
            const std::string text = error.what();
            EXPECT_EQ(text.find("s3"), std::string::npos) << text;
        }
    }
    const std::vector<std::string> brokers{"mqtt//u:s3cret@127.0.0.1", "mqtt://u:s3cret@",
                                           "http://u:s3cret@127.0.0.1", "mqtt:/u:s3/cret@h",
                                           "mqtt://u:s3cret@127.0.0.1:99999"};
    for (const std::string& broker : brokers) {
        try {
            ParseMqttSettings(broker, "", "trv4", [](const char*) { return std::string(); });
            ADD_FAILURE() << "taken: " << broker;
        } catch (const MqttSettingsError& error) {
            const std::string text = error.what();
            EXPECT_EQ(text.find("s3"), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace trv4
