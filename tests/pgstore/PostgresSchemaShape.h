#pragma once

#include <string>

#include "SchemaShape.h"

namespace trv4::test {

// The tables and views of the database's current schema, from information_schema and the
// catalogs. conninfo: as libpq takes it.
SchemaShape DescribePostgresSchema(const std::string& conninfo);

}  // namespace trv4::test
