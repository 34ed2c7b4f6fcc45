#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace trv4::web {

// A value of a query's row as text; nothing for NULL.
using SqlValue = std::optional<std::string>;
using SqlRow = std::vector<SqlValue>;
// A bound parameter: $1, $2... in the query's text, the same text for both stores.
using SqlParam = std::variant<long long, std::string>;

// A store opened read-only for the console. Every value comes back as text (timestamps as
// "YYYY-MM-DD hh:mm:ss[.sss]"). One thread at a time. Failures throw StoreUnavailable.
class SqlSource {
public:
    virtual ~SqlSource() = default;
    virtual std::vector<SqlRow> Query(const std::string& sql,
                                      const std::vector<SqlParam>& params) = 0;
};

// The store cannot be opened or read; what() says why, for the page and the log.
class StoreUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The SQLite file, opened read-only (it is never made or upgraded here).
std::unique_ptr<SqlSource> OpenSqliteSource(const std::string& path);

// The store the list names, read-only: PostgreSQL where this build has it, else SQLite.
std::unique_ptr<SqlSource> OpenSqlSource(const std::string& store);

}  // namespace trv4::web
