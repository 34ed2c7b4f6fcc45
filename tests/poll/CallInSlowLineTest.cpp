// trv4-poll listen over a modem's connection that brings a reply as a slow mobile link does:
// late, in two parts with a pause, or cut short and answered again on the retry. The event loop
// receives for the reading while it waits; every record still arrives once and the reading
// completes.

#include "poll/CallInFixture.h"

namespace trv4::test {
namespace {

struct SlowReplyCase {
    const char* name;
    sim::Fault fault;
};

void PrintTo(const SlowReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class CallInSlowLineTest : public CallInTest,
                           public ::testing::WithParamInterface<SlowReplyCase> {};

TEST_P(CallInSlowLineTest, EveryRecordArrivesOnceAndTheReadingCompletes) {
    WriteListenList("listen_keep = false", CallInTable(7, "M7"));
    auto service = Listen();
    sim::SimMeter& caller = AddCaller("M7");
    // The first reply to an ACK (the option select's) comes so, the rest as usual: a strict
    // meter answers the retry, and the time-outs meet receives the loop has under way.
    caller.InjectFault(GetParam().fault);
    ASSERT_TRUE(ReadTimes(7, 1)) << service->Err() << service->Out();
    Stop(*service);
    EXPECT_EQ(Runs(7, "completed"), 1) << service->Out();
    EXPECT_EQ(Kept(7, 0), 12) << service->Out();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallInSlowLineTest,
    ::testing::Values(SlowReplyCase{"Late", {sim::FaultKind::Delay, 700, "\x06", 1}},
                      SlowReplyCase{"InTwoParts", {sim::FaultKind::SplitReply, 180, "\x06", 1}},
                      SlowReplyCase{"CutShortThenAskedAgain",
                                    {sim::FaultKind::CutShort, 0, "\x06", 1}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace trv4::test
