#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "poll/MeterList.h"
#include "store/CallInStatus.h"

namespace trv4::poll {

// What trv4-poll listen sees, kept in memory for the status tables: told by the event loop and
// the reading threads at every change (a few map operations under a lock, never the store),
// taken by the status writer as one update of what changed since its last write.
class CallInStatusBoard {
public:
    // Strangers kept (and written) for this long after they were last seen.
    static constexpr auto kStrangersKeptFor = std::chrono::hours(24);
    // At most this many strangers are kept: made-up identifiers must not grow the memory.
    static constexpr std::size_t kStrangersKept = 10'000;

    // meters: the list's; those with a call_in_id get a row each, by their index in the list.
    CallInStatusBoard(std::string service, std::string listening,
                      const std::vector<MeterEntry>& meters, WallTime started);

    // The meter (index in the list) is now in this state over the connection from address,
    // accepted at since; Disconnected keeps the last address.
    void SetMeter(std::size_t meter, CallInState state, const std::string& address,
                  std::optional<WallTime> since);
    void SetConnections(int open, int identifying);
    // A connection of this kind was closed; identifier only for Unknown.
    void AddStranger(StrangerKind kind, const std::string& identifier, const std::string& host,
                     WallTime when);
    // The service ends: every meter disconnected, the service's row stopped.
    void SetStopped(WallTime when);

    // What changed since the last update taken (all of it in the first, which replaces the
    // service's earlier rows); with refresh, every row's updated time too, and the strangers
    // not seen for kStrangersKeptFor forgotten.
    CallInStatusUpdate TakeUpdate(WallTime now, bool refresh);
    // Whether anything changed since the last update taken.
    bool Changed() const;
    // The update taken last was not written: the next one writes everything again.
    void UpdateLost(const CallInStatusUpdate& lost);

private:
    using StrangerKey = std::tuple<StrangerKind, std::string, std::string>;

    void ForgetOldStrangers(WallTime before);

    mutable std::mutex mutex_;
    CallInServiceRow service_;
    std::map<std::size_t, CallInMeterRow> meters_;  // list index -> row
    std::map<StrangerKey, StrangerRow> strangers_;
    std::set<std::size_t> changedMeters_;
    std::set<StrangerKey> changedStrangers_;
    bool serviceChanged_ = true;
    bool replacePending_ = true;
    bool allPending_ = true;
};

}  // namespace trv4::poll
