/*
 * Follows an unknown caller from the call-in service to the console. The service records the call
 * in the store, and the strangers page and /metrics are then read from that store while the
 * service still runs.
 */
#include <gtest/gtest.h>

#include "poll/CallInFixture.h"
#include "web/ConsoleFixture.h"

namespace trv4::test {
namespace {

using namespace std::chrono_literals;

// A stranger calls trv4-poll listen with an identifier of no meter: the strangers page and
// /metrics show it, and the call-in connection the service waits on.
TEST_F(ConsoleTest, StrangersOfTheCallInService) {
    // The port is chosen beforehand because the list must name it before the service starts.
    const int port = ClosedLoopbackPort();
    WriteList("listen = [\"127.0.0.1:" + std::to_string(port) +
              "\"]\nlisten_id_timeout_s = 1\n[[meter]]\nserial = 7\nyear = 2020\n"
              "call_in_id = \"M7\"\n");
    auto service = Run({"listen", ListPath()});
    // Connecting before the service listens would be refused, so wait for its message.
    ASSERT_TRUE(
        Eventually([&] { return service->Err().find("listening on") != std::string::npos; }, 10s))
        << service->Err();
    {
        RawClient stranger(static_cast<std::uint16_t>(port));
        ASSERT_TRUE(stranger.Connected());
        stranger.Send("NOBODY\r\n");
        EXPECT_TRUE(stranger.ClosedWithin(5s));
    }
    // The service writes on its own time; without this wait the page could be asked for before the
    // row exists.
    ASSERT_TRUE(Eventually([&] { return Query("SELECT count(*) FROM call_in_unknown") == "1"; }))
        << service->Err();
    // Taken from the store, so the metric's label is compared with what the service recorded.
    const std::string state =
        Query("SELECT state FROM call_in_connections WHERE serial_number = 7");

    AddUser(kUser, kPassword);
    StartConsole();
    const auto page = Get("/strangers", Login());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    for (const char* part : {"<tr data-kind=\"unknown\">", "<td>NOBODY</td>", "<td>127.0.0.1</td>",
                             "неизвестный идентификатор"})
        EXPECT_NE(page->body.find(part), std::string::npos) << part << "\n" << page->body;

    auto client = Client();
    client.set_basic_auth(kUser, kPassword);
    const auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_NE(metrics->body.find("\ntrv4_strangers_total{kind=\"unknown\"} 1\n"), std::string::npos)
        << metrics->body;
    EXPECT_NE(metrics->body.find("\ntrv4_callin_connections{state=\"" + state + "\"} 1\n"),
              std::string::npos)
        << state << "\n"
        << metrics->body;
    // Stopped only now, so that the metrics showed a live service's connection.
    service->Signal(SIGTERM);
    EXPECT_EQ(service->Wait(20s), 0) << service->Err();
}

}  // namespace
}  // namespace trv4::test
