#include <gtest/gtest.h>

#include <random>

#include "sim/MeterLogic.h"

namespace trv4::sim {
namespace {

using namespace std::chrono_literals;

const std::string kIdentification = "/Els6EK260\r\n";
const std::string kP0 = "\x01P0\x02(1234567)\x03P";
const std::string kOptionSelect =
    "\x06"
    "061\r\n";

// The meter's logic on a clock of its own: arrival times are chosen, not waited for.
class MeterLogicTest : public ::testing::Test {
protected:
    MeterLogicTest() : logic("1234567", {"00000"}, Archives()) {}

    static std::array<ArchiveData, 4> Archives() {
        std::array<ArchiveData, 4> archives;
        archives[0] = GenerateArchive(0, 3, 1, 0.0);
        return archives;
    }

    // Replies owed for bytes arriving after a pause.
    std::string Feed(std::string_view bytes, std::chrono::milliseconds after = 1ms) {
        now += after;
        std::string replies;
        for (const auto& request : logic.Receive(bytes, now)) replies += request.reply;
        return replies;
    }

    void Authorise() {
        ASSERT_EQ(Feed("/?!\r\n"), kIdentification);
        ASSERT_EQ(Feed(kOptionSelect), kP0);
        ASSERT_EQ(Feed(CommandFrame("W1", "3:170.0(00000)")), "\x06");
    }

    MeterLogic logic;
    SteadyClock::time_point now{};
};

TEST_F(MeterLogicTest, RequestsSplitAcrossReadsAreJoined) {
    const std::string request = "/?!\r\n";
    for (std::size_t i = 0; i + 1 < request.size(); ++i) {
        EXPECT_EQ(Feed(request.substr(i, 1)), "");
    }
    EXPECT_EQ(Feed(request.substr(request.size() - 1)), kIdentification);

    // An option select whose ACK came alone continues within the wait.
    EXPECT_EQ(Feed("\x06"), "");
    ASSERT_TRUE(logic.Deadline());
    EXPECT_EQ(Feed("061\r\n", 5ms), kP0);
    EXPECT_FALSE(logic.Deadline());
}

TEST_F(MeterLogicTest, LoneAckIsTakenAfterItsWaitOrAtOnceDuringRecords) {
    Authorise();
    EXPECT_EQ(Feed("\x06"), "");
    ASSERT_TRUE(logic.Deadline());
    EXPECT_TRUE(logic.Expire(*logic.Deadline() - 1ms).empty());
    const auto late = logic.Expire(*logic.Deadline());
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].reply, "\x15") << "no records are being sent";

    ASSERT_EQ(Feed(CommandFrame("R1", "0:V.0(3;;;1)")).substr(0, 4), "\x02(1)");
    EXPECT_EQ(Feed("\x06").substr(0, 4), "\x02(2)");
    EXPECT_FALSE(logic.Deadline());
}

// A record lost in the meter's memory still counts, so a reading over it comes short.
TEST_F(MeterLogicTest, ALostRecordIsCountedButNeverSent) {
    logic.LoseRecord(0, logic.Archive(0).records[1][6]);
    Authorise();
    EXPECT_EQ(Feed(CommandFrame("R1", "0:V.A(3;;;1)")), DataReply("0:V.A(3)"));
    ASSERT_EQ(Feed(CommandFrame("R1", "0:V.0(3;;;1)")).substr(0, 4), "\x02(1)");
    EXPECT_EQ(Feed("\x06").substr(0, 4), "\x02(3)");
    EXPECT_EQ(Feed("\x06"), DataReply("(CRC Ok)"));
}

TEST_F(MeterLogicTest, UnfinishedFramesAreAbandoned) {
    Authorise();
    // A frame cut short, then the program's next request after its time-out.
    EXPECT_EQ(Feed("\x01R1\x02"
                   "1:40"),
              "");
    EXPECT_EQ(Feed(CommandFrame("R1", "0:V.8(1)"), 600ms), DataReply("0:V.8(3)"));
    // A wake-up cuts a frame short at once.
    EXPECT_EQ(Feed("\x01R1\x02"
                   "1:40"),
              "");
    EXPECT_EQ(Feed(std::string(200, '\0') + "/?!\r\n", 1ms), kIdentification);
    EXPECT_EQ(logic.WakeUpsSeen(), 1);
}

TEST_F(MeterLogicTest, NoiseNeverStopsTheNextSession) {
    std::mt19937 engine(11);
    for (int round = 0; round < 200; ++round) {
        std::string noise(engine() % 300, '\0');
        for (auto& c : noise) c = static_cast<char>(engine() & 0xFFu);
        Feed(noise, std::chrono::milliseconds(engine() % 700));
        for (const auto& request : logic.Expire(now + 1s)) {
            EXPECT_FALSE(request.raw.empty());
        }
        // Whatever came before, a pause and the sign-on sequence open a session.
        now += 1s;
        Feed(std::string(200, '\0'));
        ASSERT_EQ(Feed("/?!\r\n", 300ms), kIdentification) << round;
        ASSERT_EQ(Feed(kOptionSelect), kP0) << round;
    }
}

}  // namespace
}  // namespace trv4::sim
