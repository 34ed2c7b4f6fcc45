/*
 * Decides whether an SQLite file may be used as a store, before anything is written to it. One
 * query collects the header's id and version, the number of schema objects, how many of the
 * store's own tables exist and a few table names for the message. From these the file is taken as
 * marked, empty or an unmarked older store; anything else, or a version above this program's, ends
 * in StoreError.
 */
#include "store/SqliteOwnSchema.h"

#include <sqlite3.h>

#include "store/ReadingStore.h"

namespace trv4 {
namespace {

// The tables every version of the schema has had: a file without the id is ours when it has
// all of them and a version.
const char* const kReadOwnSchema = R"sql(
SELECT (SELECT application_id FROM pragma_application_id),
       (SELECT user_version FROM pragma_user_version),
       (SELECT count(*) FROM sqlite_schema),
       (SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN
            ('schema_version', 'meters', 'runs', 'current_values', 'archive_columns',
             'archive_records', 'record_values')),
       (SELECT group_concat(name, ', ') FROM
            (SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name LIMIT 6))
)sql";
// Must equal the number of names in the query's IN list, or unmarked stores would no longer be
// recognised.
constexpr int kOwnTables = 7;

}  // namespace

// Uses the SQLite calls directly, not SqliteStatement, because the error code is needed to tell a
// file that is no database from other failures.
OwnSchema ReadOwnSchema(SqliteDatabase& db) {
    sqlite3_stmt* statement = nullptr;
    int status = sqlite3_prepare_v2(db.Handle(), kReadOwnSchema, -1, &statement, nullptr);
    if (status == SQLITE_OK) status = sqlite3_step(statement);
    if (status != SQLITE_ROW) {
        // Code and message are read before the finalize, while they still belong to the failed
        // call. If the prepare failed, the statement is null and finalizing it does nothing.
        const int code = sqlite3_errcode(db.Handle()) & 0xff;
        const std::string reason = sqlite3_errmsg(db.Handle());
        sqlite3_finalize(statement);
        if (code == SQLITE_NOTADB)
            throw StoreError("The file " + db.Path() +
                             " is not an SQLite database: it is left as it is; give trv4-poll a "
                             "store file of its own");
        throw StoreError("Cannot read the store " + db.Path() + ": " + reason);
    }
    const long long applicationId = sqlite3_column_int64(statement, 0);
    const long long version = sqlite3_column_int64(statement, 1);
    const long long objects = sqlite3_column_int64(statement, 2);
    const long long ownTables = sqlite3_column_int64(statement, 3);
    const auto* names = sqlite3_column_text(statement, 4);
    // group_concat gives NULL when there are no tables. The text is copied here because the
    // finalize below ends the pointer's life.
    const std::string tables = names != nullptr ? reinterpret_cast<const char*>(names) : "";
    sqlite3_finalize(statement);

    // The id alone is enough, whatever tables the file has. Without it, a file is empty only if it
    // has no version and no object of any kind, views and indexes included. An unmarked file with
    // version 2 and all 7 tables is ours; with 6 of them it is refused.
    const bool marked = applicationId == kSqliteApplicationId;
    const bool empty = applicationId == 0 && version == 0 && objects == 0;
    const bool ownUnmarked = applicationId == 0 && version > 0 && ownTables == kOwnTables;
    if (!marked && !empty && !ownUnmarked) {
        // Tells the user what was found, for example "application_id 0, user_version 5, tables
        // items, orders". The query names at most six tables.
        std::string what = "application_id " + std::to_string(applicationId);
        if (version != 0) what += ", user_version " + std::to_string(version);
        what += tables.empty() ? ", no tables" : ", tables " + tables;
        throw StoreError("The file " + db.Path() +
                         " is an SQLite database of another program, not a trv4-poll store (" +
                         what + "): it is left as it is; give trv4-poll a store file of its own");
    }
    // Checked after ownership, so another program's high user_version is not reported as a newer
    // store. Here 5 is refused, while 4 and below are returned for the caller to act on.
    if (version > kSqliteSchemaVersion) {
        throw StoreError("The store " + db.Path() + " has schema version " +
                         std::to_string(version) + ", newer than this program's " +
                         std::to_string(kSqliteSchemaVersion) + ": use a newer trv4-poll");
    }
    return {static_cast<int>(version), marked};
}

}  // namespace trv4
