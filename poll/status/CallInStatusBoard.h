#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "poll/list/MeterList.h"
#include "store/CallInStatus.h"

namespace trv4::poll {

// What trv4-poll listen sees, kept in memory for the status tables: told by the event loop and
// the reading threads at every change (a few map operations under a lock, never the store),
// taken by the status writer as one update of what changed since its last write.
class CallInStatusBoard {
public:
    // Strangers kept (and written) for this long after they were last seen.
    static constexpr auto kStrangersKeptFor = std::chrono::hours(24);
    // At most this many strangers are kept (here and in the store), the newest: made-up
    // identifiers must not grow the memory, nor the table.
    static constexpr std::size_t kStrangersKept = 1'000;

    // meters: the list's; those with a call_in_id get a row each, by their index in the list.
    CallInStatusBoard(std::string service, std::string listening,
                      const std::vector<MeterEntry>& meters, WallTime started);

    // The meter (index in the list) is now in this state over the connection from address,
    // accepted at since; Disconnected keeps the last address.
    void SetMeter(std::size_t meter, CallInState state, const std::string& address,
                  std::optional<WallTime> since);
    void SetConnections(int open, int identifying);
    // A connection of this kind was closed; its identifier is kept where the kind keeps one.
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
    // Kind, identifier and host in one string.
    using StrangerKey = std::string;
    // Newest first: a stranger seen again moves to the front, the back goes first, each in
    // constant time however many there are.
    using StrangerList = std::list<std::pair<StrangerKey, StrangerRow>>;

    void ForgetOldStrangers(WallTime before);
    void Forget(StrangerList::iterator stranger);

    mutable std::mutex mutex_;
    CallInServiceRow service_;
    std::map<std::size_t, CallInMeterRow> meters_;  // list index -> row
    StrangerList strangers_;
    std::unordered_map<StrangerKey, StrangerList::iterator> strangerAt_;
    std::set<std::size_t> changedMeters_;
    std::unordered_set<StrangerKey> changedStrangers_;
    bool strangersDropped_ = false;  // the store keeps rows the board no longer has
    bool serviceChanged_ = true;
    bool replacePending_ = true;
    bool allPending_ = true;
};

}  // namespace trv4::poll
