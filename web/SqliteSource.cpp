/*
 * Implements SqlSource over one SQLite handle, which the object owns from constructor to
 * destructor. The constructor opens the file and proves it readable with a first Query. Query
 * prepares, binds and steps a statement, copies the whole result into strings and finalizes the
 * statement before it returns. Failures to open, prepare or step become StoreUnavailable with
 * SQLite's own message.
 */
#include <sqlite3.h>

#include "web/SqlSource.h"

namespace trv4::web {
namespace {

class SqliteSource final : public SqlSource {
public:
    explicit SqliteSource(const std::string& path) : path_(path) {
        // Read-only and never created: a missing file is told, not made empty.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            // The message belongs to the handle, so it is copied before the close. A failed open
            // usually still leaves a handle to close; it is null only when memory ran out, and
            // closing null does nothing.
            const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw StoreUnavailable("Cannot open the store " + path + ": " + reason);
        }
        // A query that meets another connection's lock retries for up to 5 seconds before it fails
        // as busy.
        sqlite3_busy_timeout(db_, 5000);
        // A file that is no database fails here rather than on the first page; the handle is
        // closed then, as no destructor runs for a constructor that throws.
        try {
            Query("SELECT version FROM schema_version", {});
        } catch (const StoreUnavailable&) {
            sqlite3_close(db_);
            throw;
        }
    }
    ~SqliteSource() override { sqlite3_close(db_); }

    SqlDialect Dialect() const override { return SqlDialect::Sqlite; }
    SqliteSource(const SqliteSource&) = delete;
    SqliteSource& operator=(const SqliteSource&) = delete;

    std::vector<SqlRow> Query(const std::string& sql,
                              const std::vector<SqlParam>& params) override {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement,
                               nullptr) != SQLITE_OK)
            Fail();
        // Finalizes on every way out, also when Fail throws below; a statement left open would
        // keep sqlite3_close from closing the handle.
        struct Finalize {
            sqlite3_stmt* s;
            ~Finalize() { sqlite3_finalize(s); }
        } finalize{statement};
        for (std::size_t i = 0; i < params.size(); ++i) {
            // Parameters are found by name, not by position, so a text may use $2 before $1 or
            // repeat one: params[0] binds to "$1".
            const std::string name = "$" + std::to_string(i + 1);
            const int index = sqlite3_bind_parameter_index(statement, name.c_str());
            if (index == 0) continue;  // not used by this text
            if (const auto* number = std::get_if<long long>(&params[i])) {
                sqlite3_bind_int64(statement, index, *number);
            } else {
                const std::string& text = std::get<std::string>(params[i]);
                // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
                sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                                  SQLITE_TRANSIENT);
            }
        }
        std::vector<SqlRow> rows;
        const int columns = sqlite3_column_count(statement);
        for (;;) {
            const int step = sqlite3_step(statement);
            if (step == SQLITE_DONE) break;
            // An error midway, such as a lock that outlasts the timeout, throws away the rows read
            // so far.
            if (step != SQLITE_ROW) Fail();
            SqlRow row;
            row.reserve(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                // The type is asked before sqlite3_column_text, whose conversion can make it
                // meaningless. The byte count is asked after it, as it must be that of the
                // converted text.
                if (sqlite3_column_type(statement, c) == SQLITE_NULL) {
                    row.emplace_back();
                } else {
                    const auto* text =
                        reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                    row.emplace_back(std::string(
                        text, static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

private:
    [[noreturn]] void Fail() const {
        throw StoreUnavailable("Cannot read the store " + path_ + ": " + sqlite3_errmsg(db_));
    }

    std::string path_;
    sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<SqlSource> OpenSqliteSource(const std::string& path) {
    return std::make_unique<SqliteSource>(path);
}

}  // namespace trv4::web
