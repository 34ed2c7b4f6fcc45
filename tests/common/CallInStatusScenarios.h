#pragma once

// The call-in status tables, run against each store alike: two services sharing a store, each
// replacing, refreshing and forgetting only its own rows, and the meters' newest readings from
// the runs.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/StoredReadings.h"
#include "store/CallInStatus.h"
#include "store/ReadingStore.h"

namespace trv4::test {

inline WallTime At(int seconds) {
    return WallTime(std::chrono::seconds(1797000000 + seconds));
}

inline CallInMeterRow MeterRow(int serial, CallInState state, const std::string& address = "",
                               std::optional<WallTime> since = std::nullopt) {
    CallInMeterRow row;
    row.serialNumber = serial;
    row.callInId = "M" + std::to_string(serial);
    row.state = state;
    row.address = address;
    row.connectedSince = since;
    return row;
}

inline StrangerRow Stranger(StrangerKind kind, const std::string& id, const std::string& host,
                            WallTime first, WallTime last, long long attempts) {
    StrangerRow row;
    row.kind = kind;
    row.identifier = id;
    row.address = host;
    row.firstSeen = first;
    row.lastSeen = last;
    row.attempts = attempts;
    return row;
}

inline CallInStatusUpdate UpdateOf(const std::string& service, WallTime now) {
    CallInStatusUpdate update;
    update.service.service = service;
    update.service.started = At(0);
    update.service.listening = "0.0.0.0:4059, [::]:4059";
    update.service.updated = now;
    return update;
}

// a and b are two connections to one store, readings a third.
inline void TwoServicesKeepTheirOwnStatusRows(CallInStatusStore& a, CallInStatusStore& b,
                                              ReadingStore& readings) {
    CallInStatusUpdate first = UpdateOf("box-a", At(10));
    first.replace = true;
    first.service.connections = 3;
    first.service.identifying = 1;
    first.meters = {MeterRow(7, CallInState::Idle, "10.0.0.7:50001", At(5)),
                    MeterRow(8, CallInState::Disconnected)};
    first.strangers = {Stranger(StrangerKind::Unknown, "NOBODY", "10.0.0.9", At(1), At(9), 4),
                       Stranger(StrangerKind::Silent, "", "10.0.0.9", At(2), At(2), 1)};
    a.Write(first);
    CallInStatusUpdate other = UpdateOf("box-b", At(11));
    other.replace = true;
    other.meters = {MeterRow(9, CallInState::Reading, "[2001:db8::9]:50002", At(6))};
    b.Write(other);
    readings.SaveReading(ReadingOf(7, {}));  // ended at At(3)

    CallInStatusReport all = a.Read(std::nullopt);
    ASSERT_EQ(all.services.size(), 2u);
    EXPECT_EQ(all.services[0].service, "box-a");
    EXPECT_EQ(all.services[0].connections, 3);
    EXPECT_EQ(all.services[0].identifying, 1);
    EXPECT_EQ(all.services[0].listening, "0.0.0.0:4059, [::]:4059");
    EXPECT_EQ(all.services[0].started, At(0));
    EXPECT_EQ(all.services[0].updated, At(10));
    EXPECT_FALSE(all.services[0].stopped);
    ASSERT_EQ(all.meters.size(), 3u);
    EXPECT_EQ(all.meters[0].service, "box-a");
    EXPECT_EQ(all.meters[0].state, CallInState::Idle);
    EXPECT_EQ(all.meters[0].address, "10.0.0.7:50001");
    EXPECT_EQ(all.meters[0].connectedSince, At(5));
    EXPECT_EQ(all.meters[0].lastReadEnded, At(3));
    EXPECT_EQ(all.meters[0].lastResult, "completed");
    EXPECT_FALSE(all.meters[1].connectedSince);
    EXPECT_FALSE(all.meters[1].lastReadEnded);
    EXPECT_EQ(all.meters[2].service, "box-b");
    EXPECT_EQ(all.meters[2].address, "[2001:db8::9]:50002");
    ASSERT_EQ(all.strangers.size(), 2u);
    EXPECT_EQ(all.strangers[0].identifier, "NOBODY");  // newest first
    EXPECT_EQ(all.strangers[0].attempts, 4);
    EXPECT_EQ(all.strangers[1].kind, StrangerKind::Silent);

    // What changed only; the refresh gives every row of box-a this write's time, and the
    // strangers last seen before forgetBefore go.
    CallInStatusUpdate later = UpdateOf("box-a", At(70));
    later.refresh = true;
    later.meters = {MeterRow(8, CallInState::Waiting, "10.0.0.8:50003", At(65))};
    later.forgetBefore = At(5);
    a.Write(later);
    const CallInStatusReport own = b.Read("box-a");
    ASSERT_EQ(own.services.size(), 1u);
    ASSERT_EQ(own.meters.size(), 2u);
    EXPECT_EQ(own.meters[0].updated, At(70));
    EXPECT_EQ(own.meters[1].state, CallInState::Waiting);
    ASSERT_EQ(own.strangers.size(), 1u);
    EXPECT_EQ(own.strangers[0].identifier, "NOBODY");
    EXPECT_EQ(own.strangers[0].updated, At(70));
    EXPECT_EQ(b.Read("box-b").meters.at(0).updated, At(11));

    // A flood of made-up identifiers: only the newest strangers of the service stay.
    CallInStatusUpdate others = UpdateOf("box-b", At(80));
    others.strangers = {Stranger(StrangerKind::Silent, "", "10.9.9.9", At(80), At(80), 1)};
    b.Write(others);
    CallInStatusUpdate flood = UpdateOf("box-a", At(90));
    for (int i = 0; i < 3; ++i)
        flood.strangers.push_back(Stranger(StrangerKind::Unknown, "X" + std::to_string(i),
                                           "10.0.0.66", At(81 + i), At(81 + i), 1));
    flood.strangersKept = 2;
    a.Write(flood);
    const CallInStatusReport trimmed = b.Read("box-a");
    ASSERT_EQ(trimmed.strangers.size(), 2u);
    EXPECT_EQ(trimmed.strangers[0].identifier, "X2");
    EXPECT_EQ(trimmed.strangers[1].identifier, "X1");
    EXPECT_EQ(b.Read("box-b").strangers.size(), 1u);

    // A restart of box-a replaces its rows; box-b's stay. Then box-a stops.
    CallInStatusUpdate restart = UpdateOf("box-a", At(100));
    restart.replace = true;
    restart.meters = {MeterRow(8, CallInState::Disconnected)};
    a.Write(restart);
    CallInStatusUpdate stop = UpdateOf("box-a", At(200));
    stop.service.stopped = At(200);
    a.Write(stop);
    all = b.Read(std::nullopt);
    ASSERT_EQ(all.meters.size(), 2u);
    EXPECT_EQ(all.meters[0].serialNumber, 8);
    EXPECT_EQ(all.meters[0].state, CallInState::Disconnected);
    EXPECT_EQ(all.meters[1].serialNumber, 9);
    ASSERT_EQ(all.strangers.size(), 1u);  // box-b's
    EXPECT_EQ(all.strangers[0].service, "box-b");
    EXPECT_EQ(all.services[0].stopped, At(200));
    EXPECT_FALSE(all.services[1].stopped);

    std::vector<CallInMeterRow> asked = {MeterRow(7, CallInState::Disconnected),
                                         MeterRow(99, CallInState::Disconnected)};
    readings.SaveReading(ReadingOf(7, {}, RunResult::Failed));
    a.AddLastReadings(asked);
    EXPECT_EQ(asked[0].lastResult, "failed");
    EXPECT_FALSE(asked[1].lastReadEnded);
}

}  // namespace trv4::test
