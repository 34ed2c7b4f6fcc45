#pragma once

#include <memory>
#include <pqxx/connection>
#include <string>

#include "pgstore/PostgresAddress.h"
#include "store/ReadingStore.h"

namespace trv4 {

// The reading store in a PostgreSQL database that several boxes share: the SQLite store's
// schema and rules (a record is kept once, whichever box read it; each reading in one
// transaction; the newest record held comes from the database). Opening connects, then makes
// or upgrades the schema. One connection per object, used by one thread at a time.
class PostgresStore : public ReadingStore {
public:
    explicit PostgresStore(const std::string& store);
    ~PostgresStore() override;

    std::optional<std::string> CompleteUpTo(int serialNumber, int archive) override;
    bool SetCompleteUpTo(int serialNumber, int archive,
                         const std::optional<std::string>& mark) override;
    SaveSummary SaveReading(const MeterReading& reading) override;
    StoredArchive ArchiveRecords(int serialNumber, int archive, const std::string& from,
                                 const std::string& to) override;

    const PostgresAddress& Address() const { return address_; }

private:
    PostgresAddress address_;
    std::unique_ptr<pqxx::connection> connection_;
};

// Connects to a store, with the reason in a StoreError when that fails (the server's text: no
// such host, refused, bad password, no such database).
std::unique_ptr<pqxx::connection> ConnectPostgres(const PostgresAddress& address);

// Runs work and turns the database's errors into StoreError texts that name the store and say
// what to do about the common ones (no right to create tables, the connection lost).
template <typename Work>
auto WithPostgresErrors(const PostgresAddress& address, const char* doing, Work work)
    -> decltype(work());

// The StoreError for a database error met while doing something.
StoreError PostgresFailure(const PostgresAddress& address, const char* doing,
                           const std::exception& error);

template <typename Work>
auto WithPostgresErrors(const PostgresAddress& address, const char* doing, Work work)
    -> decltype(work()) {
    try {
        return work();
    } catch (const StoreError&) {
        throw;
    } catch (const std::exception& error) {
        throw PostgresFailure(address, doing, error);
    }
}

}  // namespace trv4
