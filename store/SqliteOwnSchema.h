#pragma once

#include "store/SqliteDatabase.h"

namespace trv4 {

// The schema version this program writes (PRAGMA user_version and table schema_version).
constexpr int kSqliteSchemaVersion = 4;

// PRAGMA application_id of a store: "TRV4" in ASCII, so a store is told from another program's
// SQLite file by its header alone.
constexpr int kSqliteApplicationId = 0x54525634;

// What the file holds, when it is a store of this program or an empty database.
struct OwnSchema {
    int version = 0;      // 0: an empty database, ours to make
    bool marked = false;  // it has our application_id
};

// Tells by reading only (one statement, so one snapshot) whether the database is ours: an
// empty one, one with our application_id, or one of our schema from before the id was set.
// Throws StoreError, naming the file, for another program's database, a file that is no
// database, and a schema newer than this program's.
OwnSchema ReadOwnSchema(SqliteDatabase& db);

}  // namespace trv4
