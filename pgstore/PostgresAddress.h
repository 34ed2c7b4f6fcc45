#pragma once

#include <string>

namespace trv4 {

// A PostgreSQL store as the meter list names it: a libpq connection string, as a URI
// ("postgresql://user@host:port/database?sslmode=require") or as keywords
// ("host=... dbname=..."). The password never comes from the list: libpq takes it from
// PGPASSWORD, the password file (~/.pgpass, or PGPASSFILE, or passfile=), or asks nothing.
struct PostgresAddress {
    std::string conninfo;  // for libpq: the list's settings plus ours (time-out, program name)
    std::string shown;     // for messages and the log: as the list gave it (it holds no secret)
};

// True when the text names a PostgreSQL store rather than an SQLite file.
bool IsPostgresAddress(const std::string& store);

// Checks and completes the connection string. Throws StoreError when libpq cannot read it or
// it holds a password: the meter list is copied between boxes and shown in messages, so the
// secret belongs in the environment or the password file.
PostgresAddress ParsePostgresAddress(const std::string& store);

}  // namespace trv4
