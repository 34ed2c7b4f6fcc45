#pragma once

#include <memory>
#include <pqxx/connection>
#include <string>

#include "pgstore/PostgresAddress.h"
#include "store/CallInStatus.h"

namespace trv4 {

// The call-in status tables of a PostgreSQL store that several boxes share (connected, made or
// upgraded as PostgresStore does). Each write is one transaction of a few statements, its
// rows sent as arrays.
class PostgresCallInStatus : public CallInStatusStore {
public:
    explicit PostgresCallInStatus(const std::string& store);
    ~PostgresCallInStatus() override;

    void Write(const CallInStatusUpdate& update) override;
    CallInStatusReport Read(const std::optional<std::string>& service) override;
    void AddLastReadings(std::vector<CallInMeterRow>& meters) override;

private:
    PostgresAddress address_;
    std::unique_ptr<pqxx::connection> connection_;
};

}  // namespace trv4
