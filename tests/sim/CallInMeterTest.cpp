// The simulated meter behind a modem that calls in: the test plays the server on loopback.

#include <gtest/gtest.h>

#include "common/Eventually.h"
#include "common/LoopbackServer.h"
#include "sim/SimMeter.h"

namespace trv4::sim {
namespace {

using namespace std::chrono_literals;

TEST(CallInMeter, SaysWhoItIsAnswersKeepsTheLineAliveAndCallsAgain) {
    test::LoopbackServer server;
    MeterConfig config;
    config.transport = Transport::CallIn;
    config.callInTarget = "127.0.0.1:" + std::to_string(server.Port());
    config.callInId = "M7";
    config.lineSpeed = 0;
    config.keepAliveEvery = 300ms;
    config.redialAfter = 100ms;
    SimMeter meter(config);

    ASSERT_TRUE(server.Accept());
    EXPECT_EQ(server.ReceiveUntil("\r\n"), "M7\r\n");
    // Its connection is its line: the meter answers the sign-on over it.
    server.Send(std::string(20, '\0'));
    server.Send("/?!\r\n");
    const std::string identification = server.ReceiveUntil("\r\n");
    EXPECT_EQ(identification.substr(0, 1), "/") << identification;
    EXPECT_EQ(identification.find("ping"), std::string::npos) << identification;
    // Silence both ways: the keep-alive text, never a frame.
    EXPECT_EQ(server.ReceiveUntil(std::string(kCallInKeepAlive), 3s), kCallInKeepAlive);

    server.Drop();
    ASSERT_TRUE(server.Accept(5s));
    EXPECT_EQ(server.ReceiveUntil("\r\n"), "M7\r\n");
    EXPECT_EQ(meter.ConnectionsAccepted(), 2);
    EXPECT_EQ(meter.ConnectionsEnded(), 1);
}

}  // namespace
}  // namespace trv4::sim
