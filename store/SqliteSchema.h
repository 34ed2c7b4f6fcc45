#pragma once

#include <string>

namespace trv4 {

// The statements that make version 1 of the store's schema in an empty database.
extern const char* const kSqliteSchemaV1;

// The statements that bring a version-1 schema to version 2 (runs and records rebuilt: run with
// foreign keys off). The runs' triggers are not kept: the caller makes them again.
extern const char* const kSqliteUpgradeToV2;

// The call-in status tables and view that version 3 adds (trv4-poll listen).
extern const char* const kSqliteCallInStatusV3;

// Version 3: the calls of dial-up meters (table calls).
extern const char* const kSqliteV3Calls;

// Version 4: every table with a closed set of texts made anew with its CHECK list from that
// set's table (runs gain 'call-failed', call_in_unknown the refusals), and the runs of failed
// calls, kept as 'port-not-opened' before, told as 'call-failed'. Run with foreign keys off;
// the triggers on these tables are not kept: the caller makes them again.
std::string SqliteUpgradeToV4();

// The tables SqliteUpgradeToV4 makes anew.
extern const char* const kSqliteTablesRebuiltInV4[5];

}  // namespace trv4
