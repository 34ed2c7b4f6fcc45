#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <pqxx/pqxx>
#include <set>
#include <tuple>

#include "PostgresSchemaShape.h"
#include "SqliteSchemaShape.h"
#include "common/PostgresServer.h"
#include "common/TempFolder.h"
#include "pgstore/PostgresAddress.h"
#include "pgstore/PostgresSchema.h"
#include "pgstore/PostgresStore.h"
#include "store/CallInStatus.h"
#include "store/MeterReading.h"
#include "store/SqliteDatabase.h"
#include "store/SqliteSchema.h"
#include "store/SqliteStore.h"

namespace trv4 {
namespace {

using test::PostgresServer;

// A store made at some version by the program of that version, in each kind of store.
struct Start {
    const char* name;
    std::function<void(SqliteDatabase&)> sqlite;
    std::function<void(pqxx::work&)> postgres;
};

const std::vector<Start> kStarts = {
    {"a new store", [](SqliteDatabase&) {}, [](pqxx::work&) {}},
    {"a version-1 store",
     [](SqliteDatabase& db) {
         db.Execute(kSqliteSchemaV1);
         db.Execute("PRAGMA user_version = 1");
     },
     [](pqxx::work& transaction) { transaction.exec(kPostgresSchemaV1); }},
    {"a version-2 store",
     [](SqliteDatabase& db) {
         db.Execute(kSqliteSchemaV1);
         db.Execute(kSqliteUpgradeToV2);
         db.Execute("PRAGMA user_version = 2");
     },
     [](pqxx::work& transaction) {
         transaction.exec(kPostgresSchemaV1);
         transaction.exec(kPostgresUpgradeToV2);
     }},
    {"a version-3 store",
     [](SqliteDatabase& db) {
         db.Execute(kSqliteSchemaV1);
         db.Execute(kSqliteUpgradeToV2);
         db.Execute(kSqliteCallInStatusV3);
         db.Execute(kSqliteV3Calls);
         db.Execute("UPDATE schema_version SET version = 3");
         db.Execute("PRAGMA user_version = 3");
     },
     [](pqxx::work& transaction) {
         transaction.exec(kPostgresSchemaV1);
         transaction.exec(kPostgresUpgradeToV2);
         transaction.exec(kPostgresCallInStatusV3);
         transaction.exec(kPostgresV3Calls);
         transaction.exec("UPDATE schema_version SET version = 3");
     }},
};

// The texts of a closed set, as a CHECK of the schema description lists them.
template <typename Table>
std::set<std::string> TextsOf(const Table& table) {
    std::set<std::string> texts;
    for (const auto& row : table) texts.insert(std::string(row.stored));
    return texts;
}

// Each column that holds a closed set allows that set's texts, no more and no fewer.
const std::vector<std::tuple<std::string, std::string, std::set<std::string>>> kClosedSets = {
    {"runs", "result", TextsOf(kRunResults)},
    {"run_archives", "result", TextsOf(kArchiveResults)},
    {"calls", "result", TextsOf(kCallOutcomes)},
    {"call_in_connections", "state", TextsOf(kCallInStates)},
    {"call_in_unknown", "kind", TextsOf(kStrangerKinds)},
};

// PostgreSQL adds a column at the end of a table, where SQLite's rebuild for version 2 put
// record_number beside the other key columns. Stores in use keep these orders; the program
// names the columns in every statement.
const std::vector<std::pair<std::string, std::string>> kAddedLastInPostgres = {
    {"archive_records", "record_number"}, {"record_values", "record_number"}};

// Moves such a column of the PostgreSQL table to where SQLite has it, after checking that it
// is the last one there.
void PlaceAsInSqlite(const test::SchemaShape& sqlite, test::SchemaShape& postgres,
                     const std::string& table, const std::string& column) {
    ASSERT_TRUE(sqlite.count(table) && postgres.count(table)) << table;
    auto& columns = postgres.at(table).columns;
    ASSERT_FALSE(columns.empty());
    ASSERT_EQ(columns.back().name, column) << "no longer last in PostgreSQL's " << table;
    const auto& order = sqlite.at(table).columns;
    const auto at = std::find_if(order.begin(), order.end(),
                                 [&](const test::ColumnShape& c) { return c.name == column; });
    ASSERT_NE(at, order.end()) << column << " is not in SQLite's " << table;
    const test::ColumnShape moved = columns.back();
    columns.pop_back();
    const auto position = std::min<std::size_t>(at - order.begin(), columns.size());
    columns.insert(columns.begin() + static_cast<std::ptrdiff_t>(position), moved);
}

// Both stores, upgraded from each starting version, have the same tables, columns, keys and
// allowed values.
TEST(SchemaParity, BothStoresHaveOneSchemaFromEveryStartingVersion) {
    ::setenv("PGPASSWORD", PostgresServer::kAdminPassword, 1);
    ::setenv("PGPASSFILE", "/nonexistent", 1);
    PostgresServer server;
    test::TempFolder folder;
    for (const Start& start : kStarts) {
        SCOPED_TRACE(start.name);
        const std::string file = (folder.path() / (std::string(start.name) + ".sqlite")).string();
        {
            SqliteDatabase old(file, 10'000);
            start.sqlite(old);
        }
        { SqliteStore upgraded(file); }

        const std::string database = server.CreateDatabase();
        const std::string conninfo = ParsePostgresAddress(server.Url(database)).conninfo;
        {
            pqxx::connection connection(conninfo);
            pqxx::work transaction(connection);
            start.postgres(transaction);
            transaction.commit();
        }
        { PostgresStore upgraded(server.Url(database)); }

        const test::SchemaShape sqlite = test::DescribeSqliteSchema(file);
        test::SchemaShape postgres = test::DescribePostgresSchema(conninfo);
        // The publishing queue's table: made with the store in PostgreSQL, by the queue in
        // SQLite.
        postgres.erase("publish_pending");
        for (const auto& [table, column] : kAddedLastInPostgres)
            PlaceAsInSqlite(sqlite, postgres, table, column);
        for (const auto& [table, column, texts] : kClosedSets) {
            SCOPED_TRACE(table + "." + column);
            ASSERT_TRUE(sqlite.count(table) && sqlite.at(table).checks.count(column));
            EXPECT_EQ(sqlite.at(table).checks.at(column), texts);
        }

        std::string differences;
        for (const std::string& difference : test::SchemaDifferences(sqlite, postgres))
            differences += "\n  " + difference;
        EXPECT_TRUE(differences.empty())
            << "the schemas differ after upgrading " << start.name << ":" << differences;
    }
}

}  // namespace
}  // namespace trv4
