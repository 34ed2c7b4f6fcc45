// The meter's session: sign-on, option select, the access code, reads and break, and what it
// refuses as a strict meter does.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimMeterFixture.h"

namespace trv4::sim {
namespace {

using test::PtyClient;
using namespace std::chrono_literals;

// The expected frames are written out so that the check is held to fixed bytes. It is the XOR of
// what follows the first control byte, through 0x03: for B0 that is 0x42 ^ 0x30 ^ 0x02 ^ 0x03 =
// 0x73.
TEST(SimFrames, BlockCheckMatchesWorkedExamples) {
    EXPECT_EQ(CommandFrame("R1", "1:400.0(1)"),
              "\x01R1\x02"
              "1:400.0(1)\x03s");
    EXPECT_EQ(CommandFrame("R1", "0:V.2(1)"),
              "\x01R1\x02"
              "0:V.2(1)\x03\x12");
    EXPECT_EQ(CommandFrame("R1", "2:17A.0(1)"),
              "\x01R1\x02"
              "2:17A.0(1)\x03\x03");
    EXPECT_EQ(CommandFrame("B0", ""), kBreak);
    EXPECT_EQ(DataReply("(CRC Ok)"), kEndBlock);
}

TEST_F(SimMeterTest, SessionOpensWithExactBytesAndAnswersReads) {
    client->Send(kWakeUp);
    EXPECT_EQ(client->Reply(150), "") << "a wake-up is never answered";
    EXPECT_EQ(client->Exchange(kSignOn), kIdentification);
    EXPECT_EQ(client->Exchange(kOptionSelect), kP0);
    EXPECT_EQ(client->Exchange(kCodeWrite), kAck);

    const std::string clock = client->Exchange(Read("1:400.0(1)"));
    ASSERT_GE(clock.size(), 2u);
    // The check byte depends on the time sent, so it is cut off before matching and compared on
    // its own below.
    EXPECT_TRUE(std::regex_match(clock.substr(0, clock.size() - 1),
                                 std::regex("\x02"
                                            R"(1:400\.0\(\d{4}-\d\d-\d\d,\d\d:\d\d:\d\d\))"
                                            "\x03")))
        << clock;
    // Starting at index 1 and taking size - 2 characters leaves out the leading 0x02 and the check
    // byte but keeps the 0x03, which the check covers.
    EXPECT_EQ(clock.back(), Xor(clock.substr(1, clock.size() - 2)));

    const std::string volume = client->Exchange(Read("2:173.0(1)"));
    EXPECT_TRUE(std::regex_match(volume.substr(0, volume.size() - 1),
                                 std::regex("\x02"
                                            R"(2:173\.0\([^()]*\)\([^()]*\)\([0-9.]+\))"
                                            "\x03")))
        << volume;

    EXPECT_EQ(meter->WakeUpsSeen(), 1);
    EXPECT_EQ(meter->SignOnsSeen(), 1);
    EXPECT_EQ(meter->CodesSeen(), std::vector<std::string>{"00000"});
    const auto requests = meter->Requests();
    // The wake-up, the three handshake messages and two reads, kept as raw bytes in order of
    // arrival.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0], kWakeUp);
    EXPECT_EQ(requests[1], kSignOn);
    EXPECT_EQ(requests[2], kOptionSelect);
    EXPECT_EQ(requests[3], kCodeWrite);
}

TEST_F(SimMeterTest, EveryAddressTheProgramReadsIsAnswered) {
    OpenSession();
    const char* addresses[] = {"1:400.0", "2:190.0", "2:177.0", "2:178.0", "2:179.0", "2:173.0",
                               "2:17A.0", "2:171.0", "2:172.0", "2:171.1", "2:172.1", "1:180.0",
                               "0:V.2",   "0:V.3",   "0:V.8",   "1:V.2",   "1:V.3",   "1:V.8",
                               "2:V.2",   "2:V.3",   "2:V.8",   "3:V.2",   "3:V.3",   "3:V.8"};
    for (const std::string address : addresses) {
        SCOPED_TRACE(address);
        const std::string reply = client->Exchange(Read(address + "(1)"));
        // An answer with nothing between its brackets is five characters longer than its address:
        // 0x02, two brackets, 0x03 and the check byte. The substr and index calls below count on
        // that length.
        ASSERT_GT(reply.size(), address.size() + 4);
        EXPECT_EQ(reply.substr(0, address.size() + 2), "\x02" + address + "(");
        EXPECT_EQ(reply[reply.size() - 2], '\x03');
        EXPECT_EQ(reply.back(), Xor(reply.substr(1, reply.size() - 2)));
    }
}

TEST_F(SimMeterTest, HeaderCarriesCyrillicNamesInCodePage1251) {
    OpenSession();
    const std::string header = client->Exchange(Read("0:V.2(1)"));
    EXPECT_NE(header.find("(\xC4\xE0\xF2\xE0)"), std::string::npos) << "Дата in cp1251";
    const std::string units = client->Exchange(Read("0:V.3(1)"));
    // The literal is split because 3 is a hex digit and would be drawn into the escape before it.
    EXPECT_NE(units.find("(\xEC"
                         "3)"),
              std::string::npos)
        << "м3 in cp1251";
}

struct Refusal {
    const char* name;
    // Whether the code is written before the request; false sends the request right after option
    // select.
    bool authorise;
    std::string request;
    std::string reply;
};

class SimMeterRefusal : public SimMeterTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SimMeterRefusal, AnswersAsAStrictMeter) {
    client->Send(kWakeUp);
    ASSERT_EQ(client->Exchange(kSignOn), kIdentification);
    ASSERT_EQ(client->Exchange(kOptionSelect), kP0);
    if (GetParam().authorise) {
        ASSERT_EQ(client->Exchange(kCodeWrite), kAck);
    }
    EXPECT_EQ(client->Exchange(GetParam().request, 500), GetParam().reply);
}

// Flips the lowest bit of the check byte, 'w' (0x77) to 'v' (0x76), and leaves the rest of the
// frame intact. The frame must not be empty.
std::string WithBadBcc(std::string frame) {
    frame.back() = static_cast<char>(frame.back() ^ 0x01);
    return frame;
}

// There are two kinds of refusal: 0x15 for a wrong check byte, a code not accepted or a stray
// acknowledgement, and the (#0001) reply for a sound frame that comes too early, names something
// unknown or has a bad operand. SecondConfiguredCode is the one case that is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimMeterRefusal,
    ::testing::Values(
        Refusal{"CodeWithWrongBcc", false, WithBadBcc(kCodeWrite), kNak},
        Refusal{"CodeNotAccepted", false, CommandFrame("W1", "3:170.0(99999)"), kNak},
        Refusal{"SecondConfiguredCode", false, CommandFrame("W1", "3:170.0(12345)"), kAck},
        Refusal{"ReadBeforeCode", false, Read("1:400.0(1)"), kErrorReply},
        Refusal{"UnknownAddress", true, Read("9:999.9(1)"), kErrorReply},
        Refusal{"ReadWithWrongBcc", true, WithBadBcc(Read("1:400.0(1)")), kNak},
        Refusal{"FixedReadWithOtherOperand", true, Read("1:400.0(2)"), kErrorReply},
        Refusal{"ArchiveCountWithBadLimit", true, Read("0:V.A(3;2026-12;;1)"), kErrorReply},
        Refusal{"ArchiveCountWithoutRange", true, Read("0:V.A(1)"), kErrorReply},
        Refusal{"SingleAckOutsideRecords", true, kAck, kNak},
        Refusal{"UnknownCommand", true, CommandFrame("E2", "1:400.0(1)"), kErrorReply}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(SimMeterTest, CommandsBeforeOptionSelectAreIgnored) {
    ExpectSilence(kCodeWrite);
    ExpectSilence(Read("1:400.0(1)"));
    ASSERT_EQ(client->Exchange(kSignOn), kIdentification);
    // Sign-on alone isn't enough: the meter stays silent until option select.
    ExpectSilence(kCodeWrite);
}

TEST_F(SimMeterTest, RejectedCodeThenAcceptedCodeInOneSession) {
    client->Send(kWakeUp);
    ASSERT_EQ(client->Exchange(kSignOn), kIdentification);
    ASSERT_EQ(client->Exchange(kOptionSelect), kP0);
    EXPECT_EQ(client->Exchange(CommandFrame("W1", "3:170.0(99999)")), kNak);
    // A refused code leaves the session open but without the right to read, so the answer is an
    // error reply and not silence.
    EXPECT_EQ(client->Exchange(Read("2:190.0(1)")), kErrorReply);
    EXPECT_EQ(client->Exchange(CommandFrame("W1", "3:170.0(12345)")), kAck);
    EXPECT_EQ(client->Exchange(Read("2:190.0(1)")).substr(0, 9),
              "\x02"
              "2:190.0(");
    // Codes are noted in order, whether accepted or not.
    EXPECT_EQ(meter->CodesSeen(), (std::vector<std::string>{"99999", "12345"}));
}

TEST_F(SimMeterTest, BreakEndsTheSession) {
    OpenSession();
    ExpectSilence(kBreak);
    ExpectSilence(kBreak);  // the program sends every break twice
    // The second break arrives after the session has ended and is still counted.
    EXPECT_EQ(meter->BreaksSeen(), 2);
    ExpectSilence(Read("1:400.0(1)"));
    ExpectSilence(kOptionSelect);

    OpenSession();
    EXPECT_EQ(client->Exchange(Read("2:190.0(1)")).substr(0, 9),
              "\x02"
              "2:190.0(");
}

TEST_F(SimMeterTest, SignOnRestartsTheSessionMidRecords) {
    meter->SetArchive(0, HourlyFixture());
    OpenSession();
    ASSERT_NE(client->Exchange(Read("0:V.0(3;;;1)")), "");
    EXPECT_EQ(client->Exchange(kSignOn), kIdentification);
    // In an open session a stray acknowledgement gets 0x15; silence shows that the meter is back
    // to waiting for option select.
    ExpectSilence(kAck);
    ExpectSilence(Read("1:400.0(1)"));
    EXPECT_EQ(meter->SignOnsSeen(), 2);
}

TEST_F(SimMeterTest, LineSurvivesTheProgramClosingItsPort) {
    OpenSession();
    client.reset();
    client = std::make_unique<PtyClient>(meter->DevicePath());
    // No sign-on is sent on the new port: the session is kept by the meter and outlives the open
    // port.
    EXPECT_EQ(client->Exchange(Read("2:190.0(1)")).substr(0, 9),
              "\x02"
              "2:190.0(");
}

TEST_F(SimMeterTest, WakeUpsCountOncePerBurst) {
    // Four writes of 50 add up to the 200 bytes of kWakeUp and are kept as one request. The pause
    // of 150 ms ends that burst, which makes the next wake-up a second one.
    for (int i = 0; i < 4; ++i) client->Send(std::string(50, '\0'));
    std::this_thread::sleep_for(150ms);
    client->Send(kWakeUp);
    ASSERT_EQ(client->Exchange(kSignOn), kIdentification);
    EXPECT_EQ(meter->WakeUpsSeen(), 2);
    EXPECT_EQ(meter->Requests()[0], kWakeUp);

    // A block check of zero belongs to its frame and is no wake-up.
    ASSERT_EQ(client->Exchange(kOptionSelect), kP0);
    ASSERT_EQ(client->Exchange(kCodeWrite), kAck);
    // The check of 2:17A.0(1) is 0x03; changing its 0 (0x30) to 3 (0x33) flips just those two bits
    // and gives 0x00.
    const std::string zeroBcc = Read("2:17A.3(1)");
    ASSERT_EQ(zeroBcc.back(), '\0');
    EXPECT_EQ(client->Exchange(zeroBcc), kErrorReply);
    EXPECT_EQ(meter->WakeUpsSeen(), 2);
}

}  // namespace
}  // namespace trv4::sim
