#pragma once

#include <pqxx/connection_base>

namespace trv4 {

// The schema version this program writes (table schema_version).
constexpr int kPostgresSchemaVersion = 4;

// The statements that made version 1 (upgraded from on opening).
extern const char* const kPostgresSchemaV1;

// The statements that bring a version-1 schema to version 2.
extern const char* const kPostgresUpgradeToV2;

// The statements that version 3 adds: the call-in status tables, and the calls table.
extern const char* const kPostgresCallInStatusV3;
extern const char* const kPostgresV3Calls;

// Makes the schema in a database that has none, upgrades an older one, refuses a newer one.
// Several programs may open a fresh database at once: an advisory lock lets one make it.
// Throws StoreError; shown names the store in messages.
void UpgradePostgresSchema(pqxx::connection_base& connection, const char* shown);

}  // namespace trv4
