#pragma once

namespace trv4 {

// The statements that make version 1 of the store's schema in an empty database.
extern const char* const kSqliteSchemaV1;

}  // namespace trv4
