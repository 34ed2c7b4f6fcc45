// The call-in status as the service keeps it and writes it: changes only after the first
// write, everything again after a write that failed, the strangers counted and bounded; and the
// writer against a real SQLite file that cannot be written at first.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "common/Eventually.h"
#include "common/TempFolder.h"
#include "poll/status/CallInStatusBoard.h"
#include "poll/status/CallInStatusWriter.h"
#include "store/SqliteCallInStatus.h"

namespace trv4::poll {
namespace {

using namespace std::chrono_literals;

WallTime At(int seconds) {
    return WallTime(std::chrono::seconds(1797000000 + seconds));
}

std::vector<MeterEntry> ListOf(std::initializer_list<std::pair<int, const char*>> meters) {
    std::vector<MeterEntry> list;
    for (const auto& [serial, id] : meters) {
        MeterEntry meter;
        meter.serialNumber = serial;
        meter.port = "tcp://10.0.0.1:4001";
        if (id != nullptr) meter.callInId = id;
        list.push_back(meter);
    }
    return list;
}

std::vector<int> Serials(const CallInStatusUpdate& update) {
    std::vector<int> serials;
    for (const CallInMeterRow& row : update.meters) serials.push_back(row.serialNumber);
    return serials;
}

TEST(CallInStatusBoard, WritesEverythingFirstThenWhatChangedAndEverythingAgainAfterAFailure) {
    // The meter on a port alone (serial 2) has no row.
    CallInStatusBoard board("box", "0.0.0.0:4059", ListOf({{1, "M1"}, {2, nullptr}, {3, "M3"}}),
                            At(0));
    CallInStatusUpdate first = board.TakeUpdate(At(1), false);
    EXPECT_TRUE(first.replace);
    EXPECT_EQ(Serials(first), (std::vector<int>{1, 3}));
    EXPECT_EQ(first.meters[1].callInId, "M3");
    EXPECT_EQ(first.service.service, "box");
    EXPECT_EQ(first.service.updated, At(1));
    EXPECT_FALSE(board.Changed());

    board.SetMeter(1, CallInState::Idle, "10.0.0.2:1", At(1));  // not a call-in meter
    board.SetConnections(0, 0);                                 // as it was
    EXPECT_FALSE(board.Changed());
    board.SetMeter(0, CallInState::Waiting, "10.0.0.1:5000", At(2));
    board.SetMeter(0, CallInState::Reading, "10.0.0.1:5000", At(2));
    board.SetMeter(0, CallInState::Reading, "10.0.0.1:5000", At(2));
    EXPECT_TRUE(board.Changed());
    const CallInStatusUpdate second = board.TakeUpdate(At(3), false);
    EXPECT_FALSE(second.replace);
    ASSERT_EQ(Serials(second), (std::vector<int>{1}));
    EXPECT_EQ(second.meters[0].state, CallInState::Reading);
    EXPECT_EQ(second.meters[0].connectedSince, At(2));

    // Gone: the address stays, the time connected goes.
    board.SetMeter(0, CallInState::Disconnected, "", At(2));
    CallInStatusUpdate lost = board.TakeUpdate(At(4), false);
    ASSERT_EQ(lost.meters.size(), 1u);
    EXPECT_EQ(lost.meters[0].address, "10.0.0.1:5000");
    EXPECT_FALSE(lost.meters[0].connectedSince);
    board.UpdateLost(lost);
    const CallInStatusUpdate again = board.TakeUpdate(At(5), false);
    EXPECT_FALSE(again.replace);
    EXPECT_EQ(Serials(again), (std::vector<int>{1, 3}));

    // A lost first write: the next one still replaces the rows of the service's last run.
    CallInStatusBoard fresh("box", "", ListOf({{1, "M1"}}), At(0));
    fresh.UpdateLost(fresh.TakeUpdate(At(1), false));
    EXPECT_TRUE(fresh.TakeUpdate(At(2), false).replace);

    board.SetMeter(2, CallInState::Idle, "10.0.0.3:5000", At(6));
    board.SetConnections(4, 1);
    board.SetStopped(At(7));
    const CallInStatusUpdate last = board.TakeUpdate(At(7), false);
    EXPECT_EQ(last.service.stopped, At(7));
    EXPECT_EQ(last.service.connections, 0);
    ASSERT_EQ(Serials(last), (std::vector<int>{3}));
    EXPECT_EQ(last.meters[0].state, CallInState::Disconnected);
}

TEST(CallInStatusBoard, StrangersAreCountedPerKindIdentifierAndAddressAndForgottenAfterADay) {
    CallInStatusBoard board("box", "", ListOf({{1, "M1"}}), At(0));
    board.TakeUpdate(At(0), false);
    for (int i = 0; i < 3; ++i) board.AddStranger(StrangerKind::Unknown, "X", "10.0.0.9", At(i));
    board.AddStranger(StrangerKind::Unknown, "Y", "10.0.0.9", At(3));
    // Only an unknown identifier is kept: the others have none worth keeping.
    board.AddStranger(StrangerKind::Garbage, "junk", "10.0.0.9", At(4));
    board.AddStranger(StrangerKind::Garbage, "more junk", "10.0.0.9", At(5));
    board.AddStranger(StrangerKind::OverCap, "", "10.0.0.8", At(6));
    CallInStatusUpdate update = board.TakeUpdate(At(10), false);
    ASSERT_EQ(update.strangers.size(), 4u);
    std::map<std::string, StrangerRow> seen;
    for (const StrangerRow& row : update.strangers)
        seen[std::string(StoredTextOf(kStrangerKinds, row.kind)) + " " + row.identifier] = row;
    EXPECT_EQ(seen.at("unknown X").attempts, 3);
    EXPECT_EQ(seen.at("unknown X").firstSeen, At(0));
    EXPECT_EQ(seen.at("unknown X").lastSeen, At(2));
    EXPECT_EQ(seen.at("garbage ").attempts, 2);
    EXPECT_EQ(seen.at("over-cap ").address, "10.0.0.8");

    // The refresh a day later forgets those not seen since, in memory and in the store.
    board.AddStranger(StrangerKind::Unknown, "Y", "10.0.0.9", At(86'000));
    const CallInStatusUpdate refresh = board.TakeUpdate(At(86'410), true);
    EXPECT_TRUE(refresh.refresh);
    EXPECT_EQ(refresh.forgetBefore, At(10));
    board.UpdateLost(refresh);
    const CallInStatusUpdate whole = board.TakeUpdate(At(86'411), false);
    ASSERT_EQ(whole.strangers.size(), 1u);
    EXPECT_EQ(whole.strangers[0].identifier, "Y");
    EXPECT_EQ(whole.strangers[0].attempts, 2);
}

TEST(CallInStatusBoard, MadeUpIdentifiersDoNotGrowTheMemory) {
    CallInStatusBoard board("box", "", ListOf({{1, "M1"}}), At(0));
    const std::size_t many = CallInStatusBoard::kStrangersKept + 500;
    for (std::size_t i = 0; i < many; ++i)
        board.AddStranger(StrangerKind::Unknown, "id" + std::to_string(i), "10.0.0.9",
                          At(static_cast<int>(i)));
    const CallInStatusUpdate changes = board.TakeUpdate(At(20'000), false);
    // The store drops those the board dropped.
    EXPECT_EQ(changes.strangers.size(), CallInStatusBoard::kStrangersKept);
    EXPECT_EQ(changes.strangersKept, CallInStatusBoard::kStrangersKept);
    board.UpdateLost(changes);
    const CallInStatusUpdate whole = board.TakeUpdate(At(20'001), false);
    EXPECT_EQ(whole.strangersKept, CallInStatusBoard::kStrangersKept);
    EXPECT_FALSE(board.TakeUpdate(At(20'002), false).strangersKept);
    ASSERT_EQ(whole.strangers.size(), CallInStatusBoard::kStrangersKept);
    // The newest stay.
    for (const StrangerRow& row : whole.strangers) EXPECT_GE(row.lastSeen, At(500));
}

// The store's folder is missing at first: the failure is told once, the service's board goes
// on, and once the folder is there the whole status is written, its first write replacing.
TEST(CallInStatusWriter, AStoreThatCannotBeWrittenIsToldOnceAndWrittenWholeLater) {
    test::TempFolder folder;
    const std::filesystem::path store = folder.path() / "later" / "readings.sqlite";
    CallInStatusBoard board("box", "127.0.0.1:4059", ListOf({{1, "M1"}, {3, "M3"}}), At(0));
    std::ostringstream errors;
    CallInStatusWriter writer(board,
                              [&] { return std::make_unique<SqliteCallInStatus>(store.string()); },
                              errors, {20ms, 60s, 50ms});
    board.SetMeter(1, CallInState::Idle, "10.0.0.3:5000", At(1));
    std::this_thread::sleep_for(300ms);
    board.AddStranger(StrangerKind::Silent, "", "10.0.0.9", At(2));
    std::this_thread::sleep_for(200ms);
    EXPECT_NE(errors.str().find("the call-in status is not written to the store"),
              std::string::npos);
    std::filesystem::create_directory(store.parent_path());
    ASSERT_TRUE(test::Eventually([&] {
        if (!std::filesystem::exists(store)) return false;
        try {
            return SqliteCallInStatus(store.string()).Read(std::nullopt).meters.size() == 2;
        } catch (const StoreError&) {
            return false;
        }
    }));
    board.SetStopped(At(9));
    writer.Finish();
    const CallInStatusReport report = SqliteCallInStatus(store.string()).Read(std::nullopt);
    ASSERT_EQ(report.services.size(), 1u);
    EXPECT_EQ(report.services[0].stopped, At(9));
    EXPECT_EQ(report.meters[1].state, CallInState::Disconnected);
    EXPECT_EQ(report.meters[1].address, "10.0.0.3:5000");
    ASSERT_EQ(report.strangers.size(), 1u);
    std::size_t told = 0;
    for (std::size_t at = 0; (at = errors.str().find("not written", at)) != std::string::npos; ++at)
        ++told;
    EXPECT_EQ(told, 1u) << errors.str();
}

}  // namespace
}  // namespace trv4::poll
