// A poll over links that lose or garble: one connection per meter, an archive that came short
// asked again until it is whole, and records dated past the meter's clock that never stop the
// polling of their archive.

#include "poll/PollFixture.h"

namespace trv4::test {
namespace {

int Count(const std::vector<std::string>& items, const std::string& item) {
    return static_cast<int>(std::count(items.begin(), items.end(), item));
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Current data and four archives: five sessions, one connection, each session ended by the
// break.
TEST_F(PollTest, AMeterIsReadOverOneConnection) {
    sim::SimMeter& meter = AddMeter(SmallMeter(sim::Transport::Tcp));
    WriteList(MeterTable(7, meter.DevicePath()));
    auto poll = Poll();
    ASSERT_EQ(poll->Wait(), 0) << poll->Out() << poll->Err();
    EXPECT_EQ(meter.ConnectionsAccepted(), 1);
    EXPECT_EQ(Count(meter.Requests(), "/?!\r\n"), 5);
    EXPECT_EQ(meter.BreaksSeen(), 10);  // sent twice each
}

// Three hours pass; the second hour goes missing on the way while the meter's count says
// four records since the last poll: the poll says the archive came short, keeps what came, and
// the next poll asks from where the store was whole again, so the missing hour is filled (asked
// from the newest record, it would never be asked for again).
TEST_F(PollTest, AnIncompleteArchiveIsReportedAndAskedAgain) {
    sim::SimMeter& meter = AddMeter(SmallMeter(sim::Transport::Pty));
    WriteList(MeterTable(7, meter.DevicePath(), "read = [\"hourly\"]"));
    auto first = Poll();
    ASSERT_EQ(first->Wait(), 0) << first->Out() << first->Err();

    meter.AddRecords(0, 3);
    const sim::ArchiveData whole = meter.ArchiveCopy(0);
    sim::ArchiveData gap = whole;
    gap.records.erase(gap.records.end() - 2);
    meter.SetArchive(0, gap);
    meter.SetReply("0:V.A", sim::DataReply("0:V.A(4)"), 1);
    auto second = Poll();
    EXPECT_EQ(second->Wait(), 1) << second->Out() << second->Err();
    EXPECT_TRUE(Has(second->Out(), "7 " + meter.DevicePath() +
                                       ": incomplete; hourly +2 (incomplete: 3 of 4 records "
                                       "arrived)"))
        << second->Out();
    EXPECT_TRUE(Has(second->Out(), "1 meters: 0 completed, 1 not completed")) << second->Out();
    EXPECT_EQ(Kept(7, 0), 14);
    EXPECT_EQ(Query("SELECT result FROM runs ORDER BY run_id DESC LIMIT 1"), "incomplete");

    meter.SetArchive(0, whole);
    meter.ClearRecord();
    auto third = Poll();
    EXPECT_EQ(third->Wait(), 0) << third->Out() << third->Err();
    EXPECT_TRUE(Has(third->Out(), ": completed; hourly +1")) << third->Out();
    EXPECT_EQ(Kept(7, 0), 15);
    EXPECT_EQ(ArchiveRequests(meter)[0].substr(0, 28), "0:V.A(3;2026-12-15,13:00:00;");
}

// A record dated 2099 (a garbled year) is kept and named once; it does not become where the
// next poll asks from, so the hours that follow are still read.
TEST_F(PollTest, ARecordPastTheMetersClockDoesNotStopThePolling) {
    sim::SimMeter& meter = AddMeter(SmallMeter(sim::Transport::Pty));
    sim::ArchiveData hourly = meter.ArchiveCopy(0);
    std::vector<std::string> garbled = hourly.records.back();
    garbled[6] = "2099-12-15,13:00:00";
    const auto normal = hourly.records;
    hourly.records.push_back(garbled);
    meter.SetArchive(0, hourly);
    WriteList(MeterTable(7, meter.DevicePath(), "read = [\"hourly\"]"));

    auto first = Poll();
    ASSERT_EQ(first->Wait(), 0) << first->Out() << first->Err();
    EXPECT_TRUE(Has(first->Out(),
                    "hourly +13; hourly record dated past the meter's clock, kept "
                    "but not polled from: 2099-12-15 13:00:00"))
        << first->Out();

    // Two more hours, before the garbled record in the meter's memory.
    sim::ArchiveData grown;
    grown.header = hourly.header;
    grown.units = hourly.units;
    grown.records = normal;
    meter.SetArchive(0, grown);
    meter.AddRecords(0, 2);
    grown = meter.ArchiveCopy(0);
    grown.records.push_back(garbled);
    meter.SetArchive(0, grown);

    auto second = Poll();
    ASSERT_EQ(second->Wait(), 0) << second->Out() << second->Err();
    EXPECT_TRUE(Has(second->Out(), "completed; hourly +2")) << second->Out();
    EXPECT_FALSE(Has(second->Out(), "2099")) << second->Out();
    EXPECT_EQ(Kept(7, 0), 15);
}

}  // namespace
}  // namespace trv4::test
