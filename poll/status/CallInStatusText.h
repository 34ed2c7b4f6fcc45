#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "output/CsvFile.h"
#include "store/CallInStatus.h"

namespace trv4::poll {

// Rows of a service that is running are refreshed every minute: rows older than this belong to
// a service that is gone (killed, its box down) without saying so.
constexpr auto kCallInStaleAfter = std::chrono::minutes(3);

enum class ServiceHealth { Running, Stopped, Gone };
ServiceHealth HealthOf(const CallInServiceRow& service, WallTime now);

// What trv4-poll status shows: the services, their meters (state "-" for a meter of the list
// that its service has not written), and the strangers.
struct CallInStatusView {
    std::vector<CallInServiceRow> services;
    std::vector<CallInMeterRow> meters;
    std::vector<bool> known;  // per meter: a row of the store (else only in the list)
    std::vector<StrangerRow> strangers;
    std::string missingService;  // the list's service, when the store has no row of it
    bool everyService = false;   // the whole store's (--store), not only the list's service
};

// Aligned columns for a terminal, times in UTC. The whole store's tables have a service column,
// however many services there are, so that a script finds the same columns every time; a
// list's, of its one service, have none.
std::string CallInStatusText(const CallInStatusView& view, WallTime now);

// The meters as CSV rows with a header row: service, serial, call_in_id, state, address,
// connected_since, last_read, last_result, updated (times "YYYY-MM-DD hh:mm:ss" UTC).
std::vector<CsvRow> CallInStatusCsv(const CallInStatusView& view);

}  // namespace trv4::poll
