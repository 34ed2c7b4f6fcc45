/*
 * Reads the store from PostgreSQL, or hands the address to the SQLite source when it is not a
 * PostgreSQL one. A PostgresSource connects when it is built and keeps that connection for its
 * queries. Each query runs in its own read-only transaction and returns rows copied out of the
 * result. Faults in connecting and reading leave as StoreUnavailable, so callers need not know
 * pqxx.
 */
#include <pqxx/pqxx>

#include "pgstore/PostgresAddress.h"
#include "store/ReadingStore.h"
#include "web/SqlSource.h"

namespace trv4::web {
namespace {

// libpq's messages often run over several lines; the first is enough for a one-line log entry and
// a page.
std::string FirstLine(const std::string& text) {
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

// Every transaction read-only: the console cannot change the store even by a fault of its own.
class PostgresSource final : public SqlSource {
public:
    explicit PostgresSource(const std::string& store) {
        try {
            address_ = ParsePostgresAddress(store);
        } catch (const StoreError& error) {
            throw StoreUnavailable(error.what());
        }
        try {
            connection_ = std::make_unique<pqxx::connection>(address_.conninfo);
            // Both settings belong to this session and last as long as the connection.
            // set_variable puts the value into the SQL as it stands, hence the inner quotes around
            // 30s. A statement that runs longer is cancelled by the server and reaches the caller
            // of Query as StoreUnavailable.
            connection_->set_variable("default_transaction_read_only", "on");
            connection_->set_variable("statement_timeout", "'30s'");
        } catch (const std::exception& error) {
            throw StoreUnavailable("Cannot connect to the store " + address_.shown + ": " +
                                   FirstLine(error.what()));
        }
    }

    std::vector<SqlRow> Query(const std::string& sql,
                              const std::vector<SqlParam>& params) override {
        try {
            // As texts: the server takes each parameter's type from where the query uses it.
            std::vector<std::string> bound;
            bound.reserve(params.size());
            for (const SqlParam& param : params) {
                if (const auto* number = std::get_if<long long>(&param)) {
                    bound.push_back(std::to_string(*number));
                } else {
                    bound.push_back(std::get<std::string>(param));
                }
            }
            // pqxx allows one open transaction per connection, so one source must not run two
            // queries at once. It ends with this block; nothing is committed, as nothing was
            // written.
            pqxx::read_transaction transaction(*connection_);
            const pqxx::result result =
                transaction.exec_params(sql, pqxx::prepare::make_dynamic_params(bound));
            std::vector<SqlRow> rows;
            rows.reserve(static_cast<std::size_t>(result.size()));
            for (const auto& row : result) {
                SqlRow out;
                out.reserve(static_cast<std::size_t>(row.size()));
                for (const auto& field : row) {
                    // A NULL becomes a default-constructed cell. Other values are copied with
                    // their length, since the field's text belongs to the result, which ends with
                    // this call.
                    if (field.is_null()) {
                        out.emplace_back();
                    } else {
                        out.emplace_back(std::string(field.c_str(), field.size()));
                    }
                }
                rows.push_back(std::move(out));
            }
            return rows;
        } catch (const std::exception& error) {
            throw StoreUnavailable("Cannot read the store " + address_.shown + ": " +
                                   FirstLine(error.what()));
        }
    }

private:
    PostgresAddress address_;
    std::unique_ptr<pqxx::connection> connection_;
};

}  // namespace

std::unique_ptr<SqlSource> OpenSqlSource(const std::string& store) {
    if (IsPostgresAddress(store)) return std::make_unique<PostgresSource>(store);
    return OpenSqliteSource(store);
}

}  // namespace trv4::web
