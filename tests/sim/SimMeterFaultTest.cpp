// The meter's faults and reply overrides, its vanishing, and its pace on the line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "sim/SimMeterFixture.h"

namespace trv4::sim {
namespace {

using namespace std::chrono_literals;

struct Broken {
    const char* name;
    FaultKind kind;
    std::size_t size;  // of the reply, 0: none expected
};

class SimMeterFault : public SimMeterTest, public ::testing::WithParamInterface<Broken> {};

// The fault is tied to 2:190.0 and good for one use: the read of 2:177.0 in between must neither
// meet it nor use it up. The last check needs the value to be the same as in the first read.
TEST_P(SimMeterFault, AppliesToTheMatchingRequestOnly) {
    OpenSession();
    const std::string normal = client->Exchange(Read("2:190.0(1)"));
    meter->InjectFault({GetParam().kind, 0, "2:190.0", 1});
    // Nine characters are the 0x02, the seven of the address and the opening bracket; the value
    // after them doesn't matter here.
    EXPECT_EQ(client->Exchange(Read("2:177.0(1)")).substr(0, 9),
              "\x02"
              "2:177.0(");
    const std::string faulty = client->Exchange(Read("2:190.0(1)"), 300);
    EXPECT_EQ(faulty.size(), GetParam().size ? GetParam().size : 0u);
    EXPECT_NE(faulty, normal);
    EXPECT_EQ(client->Exchange(Read("2:190.0(1)")), normal) << "the fault was used up";
}

// The last argument names each case; GoogleTest accepts only letters, digits and underscores
// there, and no name twice.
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
    // Both waits are longer than the 400 ms gap, so the two parts come back as one reply: 0x02, an
    // address of 7, two brackets, a time of 19, 0x03 and the check byte make 31.
    const auto got = client->Receive(1000, 1000);
    EXPECT_EQ(got.bytes.size(), 31u);
    EXPECT_GE(got.longestGap, 350ms);
}

TEST_F(SimMeterTest, DelayAndGarbageFaults) {
    OpenSession();
    meter->InjectFault({FaultKind::Delay, 400, "", 1});
    client->Send(Read("2:190.0(1)"));
    // This wait ends inside the 400 ms delay; the next one reaches past it and picks up the
    // answer.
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
    // A count of -1 doesn't run out, so three reads in a row meet the fault.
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
    // The override was good for one reply. After it the meter's own value is back, and SetValue
    // then changes that one.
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
    // Replaces the meter that SetUp made, since the speed is part of the configuration given at
    // construction.
    Start(config);
    OpenSession();
    meter->InjectFault({FaultKind::Burst600, 0, "", 1});
    client->Send(Read("2:190.0(1)"));
    const auto start = std::chrono::steady_clock::now();
    const auto got = client->Receive(1000, 150);
    // The 150 ms of quiet that end Receive are taken off. At ten bits a character, 600 * 10 /
    // 19200 is 312.5 ms; the limit of 280 leaves room for the clock being read after the request
    // was sent.
    const auto took = std::chrono::steady_clock::now() - start - 150ms;
    EXPECT_EQ(got.bytes.size(), 600u);
    EXPECT_GE(took, 280ms) << "600 bytes at 19200 bit/s take 312 ms";
}

}  // namespace
}  // namespace trv4::sim
