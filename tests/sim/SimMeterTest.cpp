/*
 * Tests the simulated meter over its line, its data generator and the program built around it. The
 * tests on the SimMeterTest fixture hold a SimMeter and a PtyClient on its device, open a session
 * step by step and compare the replies with fixed bytes. The SimData tests call the archive
 * generator directly or compare two meters with one seed. With TRV4_SIM_EXE defined, RunningSim
 * starts the simulator as a child process, and its device paths and closing summary are read from
 * its standard output. The byte constants have to agree with TestConfig, since the meter answers
 * from its configuration.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include "common/TempFolder.h"
#include "sim/PtyClient.h"
#include "sim/SimMeter.h"

// POSIX leaves this declaration to the program; RunningSim passes it to posix_spawn so that the
// child gets the same environment.
extern char** environ;

namespace trv4::sim {
namespace {

using test::PtyClient;
using namespace std::chrono_literals;

const std::string kWakeUp(200, '\0');
const std::string kSignOn = "/?!\r\n";
const std::string kIdentification = "/Els6EK260\r\n";
// The literal is in two parts since a hex escape runs on through every hex digit, and 0 is one.
const std::string kOptionSelect =
    "\x06"
    "061\r\n";
const std::string kP0 = "\x01P0\x02(1234567)\x03P";
const std::string kCodeWrite =
    "\x01W1\x02"
    "3:170.0(00000)\x03w";
const std::string kBreak =
    "\x01"
    "B0\x02\x03\x73";
const std::string kAck = "\x06";
const std::string kNak = "\x15";
const std::string kErrorReply = "\x02(#0001)\x03 ";
const std::string kEndBlock = "\x02(CRC Ok)\x03T";

// The block check written out here rather than borrowed from the meter.
char Xor(std::string_view bytes) {
    unsigned char bcc = 0;
    for (char c : bytes) bcc ^= static_cast<unsigned char>(c);
    return static_cast<char>(bcc);
}

std::string Read(const std::string& data) {
    return CommandFrame("R1", data);
}

MeterConfig TestConfig() {
    MeterConfig config;
    config.p0Operand = "1234567";
    config.acceptedCodes = {"00000", "12345"};
    // No pacing and no delay, so that the tests don't wait on the line;
    // RepliesArePacedAtTheLineSpeed sets a real speed.
    config.lineSpeed = 0;
    config.replyDelayMs = 0;
    config.seed = 7;
    config.archiveEnd = "2026-12-15,13:00:00";
    return config;
}

// Five hourly records, one an hour from 10:00 to 14:00.
ArchiveData HourlyFixture() {
    ArchiveData data;
    data.header = {"N", "Vb", "Vn", "p", "T", "K", "Date", "c1", "c2", "ps", "ts", "ss"};
    data.units = {"", "m3", "m3", "kPa", "C", "", "", "", "", "", "", ""};
    for (int i = 0; i < 5; ++i) {
        // i counts hours from 10:00, so records[1] to records[3] are 11:00 to 13:00, the period
        // two of the tests ask for. Only the 12:00 record has a status other than 00.
        data.records.push_back({std::to_string(i + 1), "100.000", "110.000", "101.30", "5.00",
                                "1.1000", "2026-12-15," + std::to_string(10 + i) + ":00:00", "0",
                                "0", "0", "0", i == 2 ? "82" : "00"});
    }
    return data;
}

// Gives each test its own meter and client. The meter is declared first, so it is destroyed last
// and the client's port closes while the meter still exists.
class SimMeterTest : public ::testing::Test {
protected:
    void SetUp() override { Start(TestConfig()); }

    void Start(MeterConfig config) {
        // On a restart the old client has to go before the meter whose device it holds open.
        client.reset();
        meter = std::make_unique<SimMeter>(std::move(config));
        client = std::make_unique<PtyClient>(meter->DevicePath());
    }

    // Leaves the meter in the state where reads are answered. A failed ASSERT ends only this
    // helper, and the calling test continues.
    void OpenSession() {
        client->Send(kWakeUp);
        ASSERT_EQ(client->Exchange(kSignOn), kIdentification);
        ASSERT_EQ(client->Exchange(kOptionSelect), kP0);
        ASSERT_EQ(client->Exchange(kCodeWrite), kAck);
    }

    // Asserts that nothing comes back within a while.
    void ExpectSilence(const std::string& request) {
        client->Send(request);
        EXPECT_EQ(client->Reply(200), "");
    }

    std::unique_ptr<SimMeter> meter;
    std::unique_ptr<PtyClient> client;
};

// Holds CommandFrame and DataReply to bytes spelled out by hand. The XOR runs from the command
// letter through 0x03; for 0:V.2(1) it comes to 0x12, which doesn't print.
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
    EXPECT_TRUE(std::regex_match(clock.substr(0, clock.size() - 1),
                                 std::regex("\x02"
                                            R"(1:400\.0\(\d{4}-\d\d-\d\d,\d\d:\d\d:\d\d\))"
                                            "\x03")))
        << clock;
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
    // One wake-up, sign-on, option select, code write and two reads: the meter logs each as one
    // request, the 200 zero bytes included.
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
        // With nothing between the brackets a reply is the address plus five characters, 12 for
        // 1:400.0, and the substr and index calls below rely on that.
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
    EXPECT_NE(units.find("(\xEC"
                         "3)"),
              std::string::npos)
        << "м3 in cp1251";
}

struct Refusal {
    const char* name;
    // False leaves the session at option select with no code written, the state that the code
    // cases and ReadBeforeCode need.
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

// Takes a copy and changes one bit of its last byte, so a right check turns wrong whatever it was:
// 's' (0x73) becomes 'r' (0x72). The frame needs at least one byte.
std::string WithBadBcc(std::string frame) {
    frame.back() = static_cast<char>(frame.back() ^ 0x01);
    return frame;
}

// A bad check byte, an unaccepted code and a lone acknowledgement get 0x15. A frame with a good
// check gets the (#0001) reply if it can't be served, for instance a limit cut short at 2026-12.
// The names become test names, so they must be unique and hold no spaces or dashes.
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
    ExpectSilence(kCodeWrite);
}

TEST_F(SimMeterTest, RejectedCodeThenAcceptedCodeInOneSession) {
    client->Send(kWakeUp);
    ASSERT_EQ(client->Exchange(kSignOn), kIdentification);
    ASSERT_EQ(client->Exchange(kOptionSelect), kP0);
    EXPECT_EQ(client->Exchange(CommandFrame("W1", "3:170.0(99999)")), kNak);
    // The refused code gave no right to read, but the session goes on: the next code is accepted
    // without a new sign-on.
    EXPECT_EQ(client->Exchange(Read("2:190.0(1)")), kErrorReply);
    EXPECT_EQ(client->Exchange(CommandFrame("W1", "3:170.0(12345)")), kAck);
    EXPECT_EQ(client->Exchange(Read("2:190.0(1)")).substr(0, 9),
              "\x02"
              "2:190.0(");
    EXPECT_EQ(meter->CodesSeen(), (std::vector<std::string>{"99999", "12345"}));
}

TEST_F(SimMeterTest, CountHoldsTheRecordsOfThePeriod) {
    meter->SetArchive(0, HourlyFixture());
    ArchiveData changes;
    // The changes archive dates its records in field 5; field 7 holds a decoy.
    for (int i = 0; i < 3; ++i) {
        // One record a day from 10 to 12 December. If the meter went by the last field, 2029 to
        // 2031 would count three instead of none.
        changes.records.push_back({std::to_string(i), "1:400.0", "1", "2",
                                   "2026-12-1" + std::to_string(i) + ",08:00:00", "1",
                                   "2030-01-01,00:00:00"});
    }
    meter->SetArchive(3, changes);
    OpenSession();

    // Both limits count as inside: 11:00:00 to 13:00:00 holds three records, while moving each
    // limit in by one second leaves 12:00 alone.
    struct Case {
        int archive;
        std::string from, to;
        int count;
    } cases[] = {
        {0, "", "", 5},
        {0, "2026-12-15,11:00:00", "2026-12-15,13:00:00", 3},  // both limits included
        {0, "2026-12-15,11:00:01", "2026-12-15,12:59:59", 1},
        {0, "2026-12-16,00:00:00", "2026-12-16,23:59:00", 0},
        {0, "2026-12-15,13:00:00", "", 2},
        {3, "2026-12-11,00:00:00", "2026-12-12,23:59:00", 2},
        {3, "2029-01-01,00:00:00", "2031-01-01,00:00:00", 0},
    };
    for (const auto& c : cases) {
        const std::string operand = "(3;" + c.from + ";" + c.to + ";1)";
        const std::string address = std::to_string(c.archive) + ":V.A";
        SCOPED_TRACE(address + operand);
        EXPECT_EQ(client->Exchange(Read(address + operand)),
                  DataReply(address + "(" + std::to_string(c.count) + ")"));
    }
    EXPECT_EQ(client->Exchange(Read("0:V.A(3;;;1)")),
              "\x02"
              "0:V.A(5)\x03\x04");
}

TEST_F(SimMeterTest, RecordsComeOneBlockPerAckUntilTheEndBlock) {
    const ArchiveData data = HourlyFixture();
    meter->SetArchive(0, data);
    OpenSession();

    // The expected block is built from the same data the meter was given. It closes with 0x04
    // before the check byte, where the end block has 0x03.
    auto block = [&](std::size_t i) {
        std::string body;
        for (const auto& field : data.records[i]) body += "(" + field + ")";
        body += "(CRC Ok)\x04";
        return "\x02" + body + Xor(body);
    };
    EXPECT_EQ(client->Exchange(Read("0:V.0(3;2026-12-15,11:00:00;2026-12-15,13:00:00;1)")),
              block(1));
    EXPECT_EQ(client->Exchange(kAck), block(2));
    EXPECT_EQ(client->Exchange(kAck), block(3));
    // The fifth record, at 14:00, is outside the period, so the third acknowledgement brings the
    // end block.
    EXPECT_EQ(client->Exchange(kAck), kEndBlock);
    EXPECT_EQ(client->Exchange(kAck), kNak) << "nothing follows the end block";

    EXPECT_EQ(client->Exchange(Read("0:V.0(3;2027-01-01,00:00:00;2027-01-31,23:59:00;1)")),
              kEndBlock)
        << "an empty period ends at once";
    EXPECT_EQ(client->Exchange(Read("0:V.0(3;;;1)")), block(0));
}

TEST_F(SimMeterTest, BreakEndsTheSession) {
    OpenSession();
    ExpectSilence(kBreak);
    ExpectSilence(kBreak);  // the program sends every break twice
    // Counted twice, even though the first break had already ended the session.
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
    // Neither a record nor 0x15 comes back: the sign-on dropped the transfer and the meter waits
    // for option select.
    ExpectSilence(kAck);
    ExpectSilence(Read("1:400.0(1)"));
    EXPECT_EQ(meter->SignOnsSeen(), 2);
}

TEST_F(SimMeterTest, LineSurvivesTheProgramClosingItsPort) {
    OpenSession();
    client.reset();
    client = std::make_unique<PtyClient>(meter->DevicePath());
    EXPECT_EQ(client->Exchange(Read("2:190.0(1)")).substr(0, 9),
              "\x02"
              "2:190.0(");
}

TEST_F(SimMeterTest, WakeUpsCountOncePerBurst) {
    // Sent in four parts, 4 * 50 = 200 bytes, which Requests must show as one entry equal to
    // kWakeUp. The 150 ms of silence closes the burst, so the next 200 bytes count as a second
    // wake-up.
    for (int i = 0; i < 4; ++i) client->Send(std::string(50, '\0'));
    std::this_thread::sleep_for(150ms);
    client->Send(kWakeUp);
    ASSERT_EQ(client->Exchange(kSignOn), kIdentification);
    EXPECT_EQ(meter->WakeUpsSeen(), 2);
    EXPECT_EQ(meter->Requests()[0], kWakeUp);

    // A block check of zero belongs to its frame and is no wake-up.
    ASSERT_EQ(client->Exchange(kOptionSelect), kP0);
    ASSERT_EQ(client->Exchange(kCodeWrite), kAck);
    // 2:17A.0(1) has the check 0x03, and going from 0x30 to 0x33 changes just those bits, so this
    // frame ends in 0x00. The meter has no data at the address, hence the error reply below.
    const std::string zeroBcc = Read("2:17A.3(1)");
    ASSERT_EQ(zeroBcc.back(), '\0');
    EXPECT_EQ(client->Exchange(zeroBcc), kErrorReply);
    EXPECT_EQ(meter->WakeUpsSeen(), 2);
}

struct Broken {
    const char* name;
    FaultKind kind;
    std::size_t size;  // of the reply, 0: none expected
};

class SimMeterFault : public SimMeterTest, public ::testing::WithParamInterface<Broken> {};

// Reads once for the good reply, then arms a fault for 2:190.0 with one use. Another address goes
// by untouched, the next read of 2:190.0 is spoiled, and the one after must equal the first.
TEST_P(SimMeterFault, AppliesToTheMatchingRequestOnly) {
    OpenSession();
    const std::string normal = client->Exchange(Read("2:190.0(1)"));
    meter->InjectFault({GetParam().kind, 0, "2:190.0", 1});
    EXPECT_EQ(client->Exchange(Read("2:177.0(1)")).substr(0, 9),
              "\x02"
              "2:177.0(");
    const std::string faulty = client->Exchange(Read("2:190.0(1)"), 300);
    EXPECT_EQ(faulty.size(), GetParam().size ? GetParam().size : 0u);
    EXPECT_NE(faulty, normal);
    EXPECT_EQ(client->Exchange(Read("2:190.0(1)")), normal) << "the fault was used up";
}

INSTANTIATE_TEST_SUITE_P(Kinds, SimMeterFault,
                         ::testing::Values(Broken{"Silence", FaultKind::Silence, 0},
                                           Broken{"Nak", FaultKind::Nak, 1},
                                           Broken{"Burst600", FaultKind::Burst600, 600},
                                           Broken{"ZeroByte", FaultKind::ZeroByte, 17}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(SimMeterTest, SplitReplyLeavesALongGap) {
    OpenSession();
    meter->InjectFault({FaultKind::SplitReply, 400, "1:400.0", 1});
    client->Send(Read("1:400.0(1)"));
    // Waits longer than the 400 ms gap keep both parts in one result. The 31 bytes are 0x02, the
    // address (7), a bracket, the time (19), a bracket, 0x03 and the check.
    const auto got = client->Receive(1000, 1000);
    EXPECT_EQ(got.bytes.size(), 31u);
    EXPECT_GE(got.longestGap, 350ms);
}

TEST_F(SimMeterTest, DelayAndGarbageFaults) {
    OpenSession();
    meter->InjectFault({FaultKind::Delay, 400, "", 1});
    client->Send(Read("2:190.0(1)"));
    EXPECT_EQ(client->Reply(250), "") << "nothing before the delay";
    EXPECT_EQ(client->Reply(1000).substr(0, 9),
              "\x02"
              "2:190.0(");

    meter->InjectFault({FaultKind::Garbage, 0, "", 1});
    const std::string garbage = client->Exchange(Read("2:190.0(1)"));
    EXPECT_GE(garbage.size(), 8u);
    EXPECT_EQ(garbage.find("2:190.0"), std::string::npos);
}

TEST_F(SimMeterTest, LastingFaultHoldsUntilCleared) {
    OpenSession();
    meter->InjectFault({FaultKind::Nak, 0, "", -1});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client->Exchange(Read("2:190.0(1)")), kNak);
    meter->ClearFaults();
    EXPECT_EQ(client->Exchange(Read("2:190.0(1)")).substr(0, 9),
              "\x02"
              "2:190.0(");
}

TEST_F(SimMeterTest, SetReplyOverridesForItsTimes) {
    OpenSession();
    meter->SetReply("2:178.0", DataReply("2:178.0(-1.5)"), 1);
    EXPECT_EQ(client->Exchange(Read("2:178.0(1)")), DataReply("2:178.0(-1.5)"));
    // The override is spent after its single use. SetValue changes the value that the meter frames
    // itself, so it is given without address or brackets.
    EXPECT_NE(client->Exchange(Read("2:178.0(1)")), DataReply("2:178.0(-1.5)"));
    meter->SetValue("2:178.0", {"7.25"});
    EXPECT_EQ(client->Exchange(Read("2:178.0(1)")), DataReply("2:178.0(7.25)"));
}

TEST_F(SimMeterTest, VanishMidReplyHangsUpTheClient) {
    OpenSession();
    meter->InjectFault({FaultKind::VanishMidReply, 0, "0:V.2", 1});
    client->Send(Read("0:V.2(1)"));
    const auto got = client->Receive(1000, 1000);
    EXPECT_TRUE(got.hungUp);
    EXPECT_FALSE(got.bytes.empty());
    EXPECT_EQ(got.bytes.find('\x03'), std::string::npos) << "the reply was cut";
    EXPECT_TRUE(meter->Vanished());
}

TEST_F(SimMeterTest, VanishHangsUpAnIdleClient) {
    OpenSession();
    meter->Vanish();
    const auto got = client->Receive(1000);
    EXPECT_TRUE(got.hungUp);
    meter->Vanish();  // a second time is harmless
}

TEST_F(SimMeterTest, RepliesArePacedAtTheLineSpeed) {
    MeterConfig config = TestConfig();
    config.lineSpeed = 19200;
    Start(config);
    OpenSession();
    meter->InjectFault({FaultKind::Burst600, 0, "", 1});
    client->Send(Read("2:190.0(1)"));
    const auto start = std::chrono::steady_clock::now();
    const auto got = client->Receive(1000, 150);
    // The 150 ms of quiet that end Receive don't belong to the reply. 600 characters of ten bits
    // at 19200 bit/s need 312.5 ms, and 280 allows for the reply starting before the clock is
    // read.
    const auto took = std::chrono::steady_clock::now() - start - 150ms;
    EXPECT_EQ(got.bytes.size(), 600u);
    EXPECT_GE(took, 280ms) << "600 bytes at 19200 bit/s take 312 ms";
}

TEST(SimData, GeneratedArchivesAreDeterministicAndWellFormed) {
    const std::size_t widths[] = {12, 7, 7, 7};
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        const ArchiveData a = GenerateArchive(n, 20, 5, 0.3);
        const ArchiveData b = GenerateArchive(n, 20, 5, 0.3);
        EXPECT_EQ(a.records, b.records);
        EXPECT_NE(a.records, GenerateArchive(n, 20, 6, 0.3).records);
        ASSERT_EQ(a.records.size(), 20u);
        EXPECT_EQ(a.header.size(), widths[n]);
        EXPECT_EQ(a.units.size(), widths[n]);
        const std::size_t dateField = n == 3 ? 4 : 6;
        for (std::size_t i = 0; i < a.records.size(); ++i) {
            ASSERT_EQ(a.records[i].size(), widths[n]);
            EXPECT_TRUE(std::regex_match(a.records[i][dateField],
                                         std::regex(R"(\d{4}-\d\d-\d\d,\d\d:\d\d:\d\d)")));
            if (i > 0) {
                EXPECT_LT(a.records[i - 1][dateField], a.records[i][dateField]);
            }
        }
    }
    // The end need not fall on a whole hour: for 01:30 the last record is the one at 01:00.
    EXPECT_EQ(GenerateArchive(0, 3, 1, 0.0, "2026-01-01,01:30:00").records.back()[6],
              "2026-01-01,01:00:00");
    // Archive 2 steps by month: with an end in early January, the first of two records is dated 1
    // December of the year before.
    EXPECT_EQ(GenerateArchive(2, 2, 1, 0.0, "2026-01-01,01:30:00").records.front()[6],
              "2025-12-01,00:00:00");
}

TEST(SimData, AbnormalShareDecidesTheSystemStatus) {
    for (const auto& record : GenerateArchive(0, 50, 3, 0.0).records) {
        EXPECT_EQ(record[11], "00");
        EXPECT_EQ(record[7] + record[8] + record[9] + record[10], "0000");
    }
    const std::regex abnormal("8[0-6]");
    for (const auto& record : GenerateArchive(0, 50, 3, 1.0).records) {
        EXPECT_TRUE(std::regex_match(record[11], abnormal)) << record[11];
        if (record[11] == "80") {
            EXPECT_NE(record[7] + record[8] + record[9] + record[10], "0000");
        }
    }
}

TEST(SimData, SameSeedSameLine) {
    std::vector<std::string> seen;
    for (int run = 0; run < 2; ++run) {
        // Each run builds a new meter from the same configuration; a reading, a garbage reply and
        // an archive record then have to agree byte for byte.
        MeterConfig config = TestConfig();
        SimMeter meter(config);
        PtyClient client(meter.DevicePath());
        client.Send(kSignOn);
        // The handshake replies are read and dropped so that they can't end up in the text that is
        // compared.
        client.Reply();
        client.Send(kOptionSelect);
        client.Reply();
        client.Send(kCodeWrite);
        client.Reply();
        std::string line = client.Exchange(Read("2:177.0(1)"));
        meter.InjectFault({FaultKind::Garbage, 0, "", 1});
        line += client.Exchange(Read("2:177.0(1)"));
        line += client.Exchange(Read("0:V.0(3;;;1)"));
        seen.push_back(line);
    }
    EXPECT_EQ(seen[0], seen[1]);
}

#ifdef TRV4_SIM_EXE
// trv4-sim started as a program, its standard output on a pipe and, when quiet, its standard
// error to /dev/null. Killed if a test ends early, so that none is left behind.
class RunningSim {
public:
    explicit RunningSim(const std::vector<std::string>& args, bool quiet = false) {
        // These are pointers into args, not copies, so args must stay alive until posix_spawn
        // returns.
        std::vector<const char*> argv = {TRV4_SIM_EXE};
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        argv.push_back(nullptr);
        int out[2];
        // On failure pid_ stays 0 and out_ stays -1, so Started is false and the destructor has
        // nothing to do.
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // These actions run in the child, in the order added, before the program starts: the pipe
        // becomes its standard output, then the read end is closed.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Returns an error number instead of setting errno. The cast is there because the
        // parameter is an array of char* which the call doesn't modify.
        if (posix_spawn(&pid_, TRV4_SIM_EXE, &actions, nullptr, const_cast<char**>(argv.data()),
                        environ) != 0) {
            // A failed spawn leaves the pid unspecified, and the destructor would kill whatever it
            // names.
            pid_ = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // With the parent's write end closed, the child's end is the last one, so reading meets
        // the end of the stream once the child exits.
        out_ = out[0];
    }
    // A copy would kill the same process and close the same descriptor a second time.
    RunningSim(const RunningSim&) = delete;
    RunningSim& operator=(const RunningSim&) = delete;
    ~RunningSim() {
        // kill with 0 signals the caller's whole process group, so a child that never started or
        // was already reaped must be passed over. SIGKILL can't be ignored, so the wait after it
        // ends.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    bool Started() const { return pid_ > 0; }
    // The next line it writes, without its newline.
    std::string ReadLine() {
        // Reads one byte at a time so that nothing past the newline is taken from the pipe; the
        // rest is left for the next call. At the end of output the line comes back as far as it
        // got, possibly empty.
        std::string line;
        char c = 0;
        while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    // All it writes until it closes its output.
    std::string ReadRest() {
        // Blocks while the child runs, so the tests call it after Terminate; what was written
        // before the exit is still in the pipe.
        std::string rest;
        char c = 0;
        while (::read(out_, &c, 1) == 1) rest += c;
        return rest;
    }
    // Its exit status once it ends (-1 if killed by a signal).
    int Wait() {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, 0);
        // The process is reaped and its number may be used again; 0 keeps the destructor from
        // signalling it.
        pid_ = 0;
        return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // SIGTERM, then its exit status.
    int Terminate() {
        ::kill(pid_, SIGTERM);
        // The program must have been started and not yet waited for, as pid_ is 0 otherwise.
        return Wait();
    }

private:
    pid_t pid_ = 0;
    // The pipe's read end, kept open until destruction so that output can be read after the child
    // has ended.
    int out_ = -1;
};

// The program: device path on the first line, a symlink while it runs, clean exit on SIGTERM.
TEST(SimProgram, RunsUntilTerminatedAndRemovesItsLink) {
    // Declared before the simulator, so the folder is still there when the program is stopped,
    // even if an ASSERT ends the test early.
    const trv4::test::TempFolder dir("trv4-sim-test");
    const auto link = dir.path() / "meter";
    const std::string linkText = link.string();
    RunningSim sim({"--speed", "0", "--codes", "11111,22222", "--link", linkText});
    ASSERT_TRUE(sim.Started());

    // Blocks until the program has written its device path; the link is looked at only after that.
    const std::string firstLine = sim.ReadLine();
    EXPECT_EQ(firstLine.rfind("/dev/", 0), 0u) << firstLine;
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), firstLine);
    {
        PtyClient client(linkText);
        ASSERT_EQ(client.Exchange(kSignOn), kIdentification);
        ASSERT_EQ(client.Exchange(kOptionSelect), kP0);
        // The --codes option sets the accepted codes, so the usual 00000 is refused and 22222
        // works.
        EXPECT_EQ(client.Exchange(kCodeWrite), kNak);
        EXPECT_EQ(client.Exchange(CommandFrame("W1", "3:170.0(22222)")), kAck);
    }

    EXPECT_EQ(sim.Terminate(), 0);
    // symlink_status looks at the link itself. exists(link) would follow it, and a link left
    // behind to a device that is gone would count as absent.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// --modem: the device is a modem, and a call to its number reaches the meter; stopped, it
// tells how its calls went.
TEST(SimProgram, ModemCallsTheMeter) {
    RunningSim sim({"--modem", "--number", "+79001234567", "--call-setup", "50", "--guard", "50",
                    "--speed", "0"});
    ASSERT_TRUE(sim.Started());
    {
        PtyClient computer(sim.ReadLine());
        EXPECT_EQ(computer.Exchange("ATE0\r"), "ATE0\r\r\nOK\r\n");
        EXPECT_EQ(computer.Exchange("ATD+79001234567\r"), "\r\nCONNECT 9600\r\n");
        EXPECT_EQ(computer.Exchange(kSignOn), kIdentification);
        // Longer than the guard of 50 given above, so that +++ is taken as the escape and not as
        // data for the meter.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        computer.Send("+++");
        EXPECT_EQ(computer.Receive(1000).bytes, "\r\nOK\r\n");
        EXPECT_EQ(computer.Exchange("ATH\r"), "\r\nOK\r\n");
        // This call is dialled but not connected, which gives the summary below two dialled, one
        // connected and a single end.
        EXPECT_EQ(computer.Exchange("ATD+70000000000\r"), "\r\nNO CARRIER\r\n");
    }
    EXPECT_EQ(sim.Terminate(), 0);
    EXPECT_EQ(sim.ReadRest(), "calls: 2 dialled, 1 connected; ended: ath\n");
}

// --modems: a pool on a network; each modem's path a line; a meter in a call is busy to the
// other modem. Stopped, it tells what each modem saw and what each number was dialled for.
TEST(SimProgram, ModemPoolReachesItsMetersByNumber) {
    RunningSim sim({"--modems", "2", "--dial-meter", "+79000000001", "--dial-meter",
                    "+79000000002:busy=1", "--call-setup", "50", "--guard", "50", "--speed", "0"});
    ASSERT_TRUE(sim.Started());
    // Elements of a braced list are evaluated left to right, so the paths keep the order in which
    // the program wrote them.
    const std::vector<std::string> paths = {sim.ReadLine(), sim.ReadLine()};
    ASSERT_NE(paths[0], paths[1]);
    {
        PtyClient first(paths[0]);
        PtyClient second(paths[1]);
        EXPECT_EQ(first.Exchange("ATE0\r"), "ATE0\r\r\nOK\r\n");
        EXPECT_EQ(second.Exchange("ATE0\r"), "ATE0\r\r\nOK\r\n");
        EXPECT_EQ(first.Exchange("ATD+79000000001\r"), "\r\nCONNECT 9600\r\n");
        EXPECT_EQ(first.Exchange(kSignOn), kIdentification);
        // The first modem holds this meter's line, so the second gets BUSY with no fault involved.
        EXPECT_EQ(second.Exchange("ATD+79000000001\r"), "\r\nBUSY\r\n");
        EXPECT_EQ(second.Exchange("ATD+79000000002\r"), "\r\nBUSY\r\n");  // its fault
        EXPECT_EQ(second.Exchange("ATD+79000000002\r"), "\r\nCONNECT 9600\r\n");
        EXPECT_EQ(second.Exchange(kSignOn), kIdentification);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        second.Send("+++");
        EXPECT_EQ(second.Receive(1000).bytes, "\r\nOK\r\n");
        EXPECT_EQ(second.Exchange("ATH\r"), "\r\nOK\r\n");
    }
    // The second modem dialled three times: engaged, fault, connected. Its ATH is the one end the
    // summary shows.
    EXPECT_EQ(sim.Terminate(), 0);
    // The first modem's call is still up: closing a pseudo-terminal drops no DTR.
    EXPECT_EQ(sim.ReadRest(), paths[0] + " calls: 1 dialled, 1 connected; ended:\n" + paths[1] +
                                  " calls: 3 dialled, 1 connected; ended: ath\n"
                                  "+79000000001 calls: up, engaged\n"
                                  "+79000000002 calls: busy, connected ath\n");
}

TEST(SimProgram, UsageErrorsExitWithTwo) {
    // Some values are bad alone, such as --speed fast or --records with three numbers. Other lines
    // fail as a whole: --modems without --dial-meter or the reverse, --modem with --network, or
    // one number given to two meters.
    const std::vector<std::vector<std::string>> cases = {
        {"--speed", "fast"},
        {"--records", "1,2,3"},
        {"--p0", "12"},
        {"--bogus", "1"},
        {"--seed"},
        {"--network", "udp"},
        {"--tcp-port", "4001"},
        {"--network", "raw", "--link", "/tmp/x"},
        {"--archive-end", "2026-12-15 13:00"},
        {"--grow-every", "soon"},
        {"--call-setup", "100"},
        {"--modem", "--modem-fault", "sometimes"},
        {"--modem", "--network", "raw"},
        {"--modem", "--number", "12a"},
        {"--count", "3"},
        {"--network", "raw", "--ramp", "10"},
        {"--call-in", "127.0.0.1:1", "--id", "M", "--count", "0"},
        {"--call-in", "127.0.0.1:1", "--id", "M%x", "--count", "2"},
        {"--modems", "2"},
        {"--dial-meter", "+7900"},
        {"--modems", "0", "--dial-meter", "1"},
        {"--modems", "2", "--dial-meter", "1:busy"},
        {"--modems", "2", "--dial-meter", "1:x=2"},
        {"--modems", "2", "--dial-meter", "1", "--dial-meter", "1"},
        {"--modems", "2", "--modem", "--dial-meter", "1"}};
    for (const auto& args : cases) {
        RunningSim sim(args, /*quiet=*/true);
        ASSERT_TRUE(sim.Started());
        // Wait has no time limit: if the program accepted a line and kept running, the test would
        // wait with it.
        EXPECT_EQ(sim.Wait(), 2) << args[0];
    }
}
#endif

}  // namespace
}  // namespace trv4::sim
