#pragma once

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "poll/list/MeterList.h"
#include "store/CallInStatus.h"
#include "store/ReadingStore.h"

namespace trv4::poll {

// What this build of trv4-poll can store readings in and publish them through: SQLite always,
// PostgreSQL and MQTT where their libraries are built (backends/with-postgres-mqtt),
// not elsewhere (backends/sqlite-only).

// A store or broker named in the list that this build cannot use, or cannot read.
class BackendError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True when the store names a database server (kept as written) rather than an SQLite file
// (a path from the list's folder).
bool NamesServerStore(const std::string& store);

// The list's store and broker addresses, checked where their lines are known. Throw
// BackendError.
void CheckStoreAddress(const std::string& store);
void CheckBrokerAddress(const MeterList& list);

// The store the list (or --store) names. Throws StoreError.
std::unique_ptr<ReadingStore> OpenStore(const std::string& store);

// The call-in status tables of that store. Throws StoreError.
std::unique_ptr<CallInStatusStore> OpenCallInStatus(const std::string& store);

// Publishing a run's readings to the list's broker: after each meter and after the run.
class RunPublishing {
public:
    virtual ~RunPublishing() = default;
    // After each meter, from any polling thread.
    virtual void AfterMeter() = 0;
    // After the last meter, so nothing stored stays behind.
    virtual void AfterRun() = 0;
    // One line per problem, "trv4-poll: ..." each.
    virtual void TellProblems(std::ostream& errors) const = 0;
};

// Nothing when the list names no broker. Throws std::exception: the login in the environment is
// wrong, or the store's queue cannot be set up.
std::unique_ptr<RunPublishing> PublishingFor(const MeterList& list);

}  // namespace trv4::poll
