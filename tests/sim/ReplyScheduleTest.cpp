/*
 * Checks how replies become timed chunks of bytes for the line, without a device or any waiting.
 * Each test queues replies with Answer at a fixed time, takes the chunks out again and compares
 * their bytes and due times with values worked out by hand. Faults and reply overrides are set
 * before the request they are to change and are used up by matching requests. The later tests
 * cover pacing at a line speed, doubled 0xFF bytes and dropping what is still queued.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/ReplySchedule.h"

namespace trv4::sim {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A constant in place of the real clock: due times are plain sums and can be compared for
// equality.
const SteadyClock::time_point kNow{1h};
// The odd length matters: halved, it rounds down, so the faults that cut a reply leave 6 bytes
// before the cut and 7 after.
const std::string kReply = "\x02(12345678)\x03X";  // 13 bytes

// By default a fault takes one reply, and its empty match text fits any request; times of -1 never
// runs out.
Fault MakeFault(FaultKind kind, int delayMs = 0, std::string requestMatch = "", int times = 1) {
    return {kind, delayMs, std::move(requestMatch), times};
}

// The raw bytes are what match texts such as "(3:" are searched in; the reply is what the meter
// would send if nothing interfered.
MeterRequest Command(std::string raw = "\x01R1\x02(2:173.0)\x03\x0A", std::string reply = kReply) {
    return {RequestKind::Command, std::move(raw), std::move(reply)};
}

// Everything queued, in order, taken out of the schedule.
std::vector<LineChunk> TakeAll(ReplySchedule& schedule) {
    // Ignores the due times and empties the schedule, so one schedule can serve several steps of a
    // test.
    std::vector<LineChunk> chunks;
    while (!schedule.Empty()) {
        chunks.push_back(schedule.Front());
        schedule.PopFront();
    }
    return chunks;
}

std::string Joined(const std::vector<LineChunk>& chunks) {
    std::string bytes;
    for (const LineChunk& chunk : chunks) bytes += chunk.bytes;
    return bytes;
}

// What one fault makes of the reply on a line without pacing (10 ms turnaround).
struct FaultCase {
    const char* name;
    Fault fault;
    // Expected chunks as (bytes, due after now, vanish after).
    struct Expected {
        std::string bytes;
        milliseconds due;
        bool vanishAfter = false;
    };
    // An empty list means that the fault leaves nothing to send.
    std::vector<Expected> expected;
};
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class FaultTable : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTable, ShapesTheReplyAndItsTimes) {
    ReplySchedule schedule(LinePace{0, 10, false, 1});
    schedule.InjectFault(GetParam().fault);
    schedule.Answer(Command(), kNow);
    const std::vector<LineChunk> chunks = TakeAll(schedule);
    // Stops here on a wrong count, since the loop indexes both lists together.
    ASSERT_EQ(chunks.size(), GetParam().expected.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto& want = GetParam().expected[i];
        EXPECT_EQ(chunks[i].bytes, want.bytes) << i;
        EXPECT_EQ(chunks[i].due, kNow + want.due) << i;
        EXPECT_EQ(chunks[i].vanishAfter, want.vanishAfter) << i;
    }
}

// Times include the 10 ms turnaround, so a delay of 200 is due at 210, and a split of 300 puts the
// second half at 310. Vanishing is an empty chunk with the flag set, 50 ms after the first half
// unless the fault gives its own pause. The "none" row has a match text that the request does not
// contain.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTable,
    ::testing::Values(
        FaultCase{"none", MakeFault(FaultKind::Delay, 0, "no such request"), {{kReply, 10ms}}},
        FaultCase{"silence", MakeFault(FaultKind::Silence), {}},
        FaultCase{"nak", MakeFault(FaultKind::Nak), {{"\x15", 10ms}}},
        FaultCase{"delay", MakeFault(FaultKind::Delay, 200), {{kReply, 210ms}}},
        FaultCase{"split",
                  MakeFault(FaultKind::SplitReply, 300),
                  {{kReply.substr(0, 6), 10ms}, {kReply.substr(6), 310ms}}},
        FaultCase{"zero byte",
                  MakeFault(FaultKind::ZeroByte),
                  {{kReply.substr(0, 6) + '\0' + kReply.substr(6), 10ms}}},
        FaultCase{"vanish, default pause",
                  MakeFault(FaultKind::VanishMidReply),
                  {{kReply.substr(0, 6), 10ms}, {"", 60ms, true}}},
        FaultCase{"vanish after 500 ms",
                  MakeFault(FaultKind::VanishMidReply, 500),
                  {{kReply.substr(0, 6), 10ms}, {"", 510ms, true}}}),
    [](const ::testing::TestParamInfo<FaultCase>& test) {
        // Test names may hold only letters, digits and underscores: "vanish, default pause"
        // becomes "vanish__default_pause".
        std::string name = test.param.name;
        for (char& c : name)
            if (c == ' ' || c == ',') c = '_';
        return name;
    });

TEST(ReplyScheduleNoise, GarbageAndBurstReplaceTheReplyWithBytesOfTheirSize) {
    ReplySchedule schedule(LinePace{0, 10, false, 7});
    schedule.InjectFault(MakeFault(FaultKind::Garbage));
    schedule.Answer(Command(), kNow);
    const std::string garbage = Joined(TakeAll(schedule));
    EXPECT_GE(garbage.size(), 8u);
    EXPECT_LE(garbage.size(), 64u);
    EXPECT_NE(garbage, kReply);

    // The garbage fault was used up by the one reply above, so this one meets the burst alone.
    schedule.InjectFault(MakeFault(FaultKind::Burst600));
    schedule.Answer(Command(), kNow);
    const std::string burst = Joined(TakeAll(schedule));
    ASSERT_EQ(burst.size(), 600u);
    // Printable ASCII only. A byte from 0x80 up fails one of the two checks whether char is signed
    // or not.
    for (const char c : burst) {
        EXPECT_GE(c, 0x20);
        EXPECT_LT(c, 0x7F);
    }
}

TEST(ReplyScheduleFaults, MatchAndTimesDecideWhichRepliesAFaultTakes) {
    ReplySchedule schedule(LinePace{0, 0, false, 1});
    schedule.InjectFault(MakeFault(FaultKind::Silence, 0, "", 0));  // for no reply: ignored
    // The first fault that fits takes the reply: both matching requests get this Nak, although the
    // silence behind it would fit them as well.
    schedule.InjectFault(MakeFault(FaultKind::Nak, 0, "(3:", 2));
    schedule.InjectFault(MakeFault(FaultKind::Silence, 0, "", -1));
    const MeterRequest other = Command("\x01R1\x02(2:173.0)\x03\x0A");
    const MeterRequest matching = Command("\x01R1\x02(3:171.0)\x03\x0A");

    schedule.Answer(matching, kNow);
    schedule.Answer(matching, kNow);
    EXPECT_EQ(Joined(TakeAll(schedule)), "\x15\x15");
    // The Nak is used up; the endless silence takes every request from now on.
    schedule.Answer(matching, kNow);
    schedule.Answer(other, kNow);
    EXPECT_TRUE(schedule.Empty());

    // Needed to get replies again, since a fault with times -1 does not run out.
    schedule.ClearFaults();
    schedule.Answer(other, kNow);
    EXPECT_EQ(Joined(TakeAll(schedule)), kReply);
}

TEST(ReplyScheduleOverrides, ReplaceMatchingRepliesForTheirTimesAndEmptyMeansNoReply) {
    ReplySchedule schedule(LinePace{0, 0, false, 1});
    // Good for one reply: the second request for "(3:" gets the meter's own answer again, hence
    // "own" followed by kReply.
    schedule.SetReply("(3:", "own", 1);
    schedule.SetReply("(2:", "", -1);
    schedule.Answer(Command("\x01R1\x02(3:171.0)\x03\x0A"), kNow);
    schedule.Answer(Command("\x01R1\x02(3:171.0)\x03\x0A"), kNow);
    EXPECT_EQ(Joined(TakeAll(schedule)), "own" + kReply);
    schedule.Answer(Command("\x01R1\x02(2:173.0)\x03\x0A"), kNow);
    schedule.Answer(Command("\x01R1\x02(2:173.0)\x03\x0A"), kNow);
    EXPECT_TRUE(schedule.Empty());
    // A request the meter owes nothing gets nothing.
    schedule.Answer(Command("\x01R1\x02(3:171.0)\x03\x0A", ""), kNow);
    EXPECT_TRUE(schedule.Empty());
}

// A byte takes ten bits on the line, so at 19200 bit/s it lasts 520833 ns and 10 ms hold 19 whole
// bytes. The 40-byte reply therefore leaves as 19, 19 and 2.
TEST(ReplySchedulePacing, ChunksOfTenMillisecondsAtTheLineSpeedOneReplyAfterTheOther) {
    ReplySchedule schedule(LinePace{19200, 10, false, 1});
    const std::string first(40, 'a');
    schedule.Answer(Command("R", first), kNow);
    schedule.Answer(Command("R", "bc"), kNow);
    const nanoseconds perByte(10'000'000'000LL / 19200);
    const auto start = kNow + 10ms;
    const std::vector<LineChunk> chunks = TakeAll(schedule);
    ASSERT_EQ(chunks.size(), 4u);
    // The second reply would be ready after 10 ms, but the first holds the line for 40 bytes,
    // about 20.8 ms past its start, so it follows directly with no turnaround of its own.
    const struct {
        std::size_t size;
        SteadyClock::time_point due;
    } expected[] = {{19, start},
                    {19, start + perByte * 19},
                    {2, start + perByte * 38},
                    {2, start + perByte * 40}};  // the second reply waits for the line
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].bytes.size(), expected[i].size) << i;
        EXPECT_EQ(chunks[i].due, expected[i].due) << i;
    }

    // A sign-on restarts the line's time: its reply does not wait for what was queued.
    schedule.Answer(Command("R", std::string(100, 'x')), kNow);
    schedule.DropPending(false);
    schedule.Answer({RequestKind::SignOn, "/?!\r\n", "id"}, kNow);
    EXPECT_EQ(schedule.NextDue(), kNow + 10ms);
}

TEST(ReplySchedulePacing, BehindATelnetServerEvery0xFFGoesDoubledAndNeverSplit) {
    ReplySchedule schedule(LinePace{19200, 0, true, 1});
    // 18 plain bytes, then 0xFF: its doubled form would straddle the 19-byte chunk edge.
    schedule.Answer(Command("R", std::string(18, 'a') + "\xFF" + "b"), kNow);
    const std::vector<LineChunk> chunks = TakeAll(schedule);
    ASSERT_EQ(chunks.size(), 2u);
    // The chunk grows to 20 bytes to keep the pair together, and "b" moves on to the next one.
    EXPECT_EQ(chunks[0].bytes, std::string(18, 'a') + "\xFF\xFF");
    EXPECT_EQ(chunks[1].bytes, "b");
}

// After the first PopFront the queue holds the empty vanish chunk and then the halves of nothing
// further: the second request meets no fault and is queued whole.
TEST(ReplyScheduleDrop, KeepsAPartlyWrittenFirstChunkWholeButNotTheVanishAfterIt) {
    ReplySchedule schedule(LinePace{0, 0, false, 1});
    schedule.InjectFault(MakeFault(FaultKind::VanishMidReply));
    schedule.Answer(Command(), kNow);
    schedule.PopFront();  // the half reply went out; the device is to go next
    schedule.Answer(Command(), kNow);
    // True says that the first chunk is already partly on the line: it stays, here with no bytes,
    // but loses its vanish flag, and the reply behind it goes.
    schedule.DropPending(true);
    std::vector<LineChunk> chunks = TakeAll(schedule);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].bytes, "");
    EXPECT_FALSE(chunks[0].vanishAfter);

    schedule.Answer(Command(), kNow);
    schedule.DropPending(false);
    EXPECT_TRUE(schedule.Empty());
    // With nothing queued there is no time to wake up for.
    EXPECT_FALSE(schedule.NextDue().has_value());
}

}  // namespace
}  // namespace trv4::sim
