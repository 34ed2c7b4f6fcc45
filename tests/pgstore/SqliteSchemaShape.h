#pragma once

#include <string>

#include "SchemaShape.h"

namespace trv4::test {

// The tables and views of the SQLite file, from sqlite_schema and its pragmas.
SchemaShape DescribeSqliteSchema(const std::string& path);

}  // namespace trv4::test
