#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ValueTexts.h"

namespace trv4 {

// What a call-in service (trv4-poll listen) sees, as the store keeps it for dashboards and for
// trv4-poll status: the service itself, each meter it waits for, and the strangers that called.
// Several boxes may share one store: every row names its service, and a service replaces its own
// rows when it starts and refreshes their updated time every minute while it runs, so rows of a
// service that died are told by their age.

using WallTime = std::chrono::system_clock::time_point;

// A meter's connection: none, identified and due but not read yet (the pool is busy, or an
// older connection's reading is still under way), being read, kept between readings.
enum class CallInState { Disconnected, Waiting, Reading, Idle };
// The texts the stores keep (call_in_connections.state) and trv4-poll status shows.
inline constexpr std::array<ValueText<CallInState>, 4> kCallInStates{{
    {CallInState::Disconnected, "disconnected"},
    {CallInState::Waiting, "waiting"},
    {CallInState::Reading, "reading"},
    {CallInState::Idle, "idle"},
}};
static_assert(RowsInValueOrder(kCallInStates));

// A connection closed without a reading: its identifier names no meter, it sent nothing within
// the time limit, it sent other bytes than an identifier, a cap on connections was reached; or
// it was refused: its address is outside listen_allow, a known identifier came from outside
// its meter's call_in_allow, its TLS handshake failed (a certificate refused among others), or
// it sent a PROXY protocol header that is not taken (not valid, or from no load balancer).
enum class StrangerKind {
    Unknown,
    Silent,
    Garbage,
    OverCap,
    OutsideAllow,
    NotAllowed,
    TlsRefused,
    ProxyRefused,
};
// The texts the stores keep (call_in_unknown.kind) and trv4-poll status shows; whether a row
// of the kind keeps the identifier the connection sent.
struct StrangerKindRow {
    StrangerKind value;
    std::string_view stored;
    bool keepsIdentifier;
};
inline constexpr std::array<StrangerKindRow, 8> kStrangerKinds{{
    {StrangerKind::Unknown, "unknown", true},
    {StrangerKind::Silent, "silent", false},
    {StrangerKind::Garbage, "garbage", false},
    {StrangerKind::OverCap, "over-cap", false},
    {StrangerKind::OutsideAllow, "outside-allow", false},
    {StrangerKind::NotAllowed, "not-allowed", true},
    {StrangerKind::TlsRefused, "tls-refused", false},
    {StrangerKind::ProxyRefused, "proxy-refused", false},
}};
static_assert(RowsInValueOrder(kStrangerKinds));

// One row per service.
struct CallInServiceRow {
    std::string service;
    WallTime started{};
    std::optional<WallTime> stopped;  // none while it runs (or after it died)
    std::string listening;            // the addresses it listens on, joined by ", "
    int connections = 0;              // open now, identified or not
    int identifying = 0;              // of them, not identified yet
    WallTime updated{};
};

// One row per meter of the service's list that has a call_in_id.
struct CallInMeterRow {
    int serialNumber = 0;
    std::string callInId;
    CallInState state = CallInState::Disconnected;
    std::string address;                     // of the connection; the last one when disconnected
    std::optional<WallTime> connectedSince;  // none when disconnected
    WallTime updated{};
    // Read back only (from the store's runs, whoever read the meter): its newest reading.
    std::optional<WallTime> lastReadEnded;
    std::string lastResult;
    std::string service;  // read back only
};

// One row per kind, identifier and source address (host without port) seen lately.
struct StrangerRow {
    StrangerKind kind = StrangerKind::Unknown;
    std::string identifier;  // the identifier sent (unknown, not-allowed); empty for the others
    std::string address;
    WallTime firstSeen{};
    WallTime lastSeen{};
    long long attempts = 0;
    WallTime updated{};
    std::string service;  // read back only
};

// What changed since the service's last write, written in one transaction.
struct CallInStatusUpdate {
    CallInServiceRow service;  // always written; its updated is the time of this write
    bool replace = false;      // the service's earlier rows go first (it has just started)
    bool refresh = false;      // every row of the service gets this write's time as updated
    std::vector<CallInMeterRow> meters;        // written as they are (made or replaced)
    std::vector<StrangerRow> strangers;        // likewise
    std::optional<WallTime> forgetBefore;      // strangers last seen before this are deleted
    std::optional<std::size_t> strangersKept;  // only this many strangers stay, the newest
};

// Everything the store holds of call-in services, for trv4-poll status.
struct CallInStatusReport {
    std::vector<CallInServiceRow> services;
    std::vector<CallInMeterRow> meters;
    std::vector<StrangerRow> strangers;
};

// The call-in tables of a store: written by one service's writer thread, read by the status
// command. One thread at a time; failures throw StoreError.
class CallInStatusStore {
public:
    virtual ~CallInStatusStore() = default;
    virtual void Write(const CallInStatusUpdate& update) = 0;
    // Every service's rows (or only those of one service), meters by serial number, strangers
    // newest first.
    virtual CallInStatusReport Read(const std::optional<std::string>& service) = 0;
    // The newest reading kept of each of these meters (lastReadEnded, lastResult of the rows
    // given; meters without one are left as they are).
    virtual void AddLastReadings(std::vector<CallInMeterRow>& meters) = 0;
};

}  // namespace trv4
