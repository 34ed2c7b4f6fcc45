#pragma once

#include <string>

#include "store/CallInStatus.h"
#include "store/SqliteStore.h"

namespace trv4 {

// The call-in status tables of an SQLite store (opened, made or upgraded as SqliteStore does).
class SqliteCallInStatus : public CallInStatusStore {
public:
    explicit SqliteCallInStatus(const std::string& path);

    void Write(const CallInStatusUpdate& update) override;
    CallInStatusReport Read(const std::optional<std::string>& service) override;
    void AddLastReadings(std::vector<CallInMeterRow>& meters) override;

private:
    SqliteStore store_;
};

}  // namespace trv4
