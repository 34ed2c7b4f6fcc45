/*
 * Follows one dial-up poll from the simulated network to the web console. The poll runs to its end
 * first and leaves a busy and a connected call in the store; the console then serves that same
 * store. Each page and the metrics are compared with values queried from the store or fixed by the
 * set-up.
 */
#include <gtest/gtest.h>

#include "sim/GsmNetwork.h"
#include "sim/SimModem.h"
#include "web/ConsoleFixture.h"

namespace trv4::test {
namespace {

using namespace std::chrono_literals;

// A dial-up meter called through a simulated modem in a simulated GSM network, busy once and
// then read: its two calls on the calls page, on its own page and in /metrics.
class ConsoleCallsTest : public ConsoleTest {
protected:
    sim::GsmNetwork network;  // before the modem, which it outlives
    // Created inside the test, once the meter is in the network and the timings are chosen.
    std::unique_ptr<sim::SimModem> modem;
};

TEST_F(ConsoleCallsTest, CallsOfADialUpPoll) {
    network.AddMeter("+79000000009", RecentMeter(sim::Transport::Pty, 3), {1, 0, 0});
    sim::ModemConfig config;
    // Short times in place of a telephone line's real delays keep the two calls quick.
    config.callSetup = 100ms;
    config.noAnswerAfter = 200ms;
    config.guardTime = 200ms;
    modem = std::make_unique<sim::SimModem>(network, config);
    // The port's path is known only once the modem exists, so the list is written after it. With
    // no retry pause, the call after the busy one follows within the same poll.
    WriteList("dial_retry_pause_s = 0\n[[modem]]\nport = \"" + modem->DevicePath() +
              "\"\n\n[[meter]]\nserial = 9\nyear = 2020\ndial = \"+79000000009\"\n");
    auto poll = Poll();
    ASSERT_EQ(poll->Wait(), 0) << poll->Out() << poll->Err();
    ASSERT_EQ(Query("SELECT group_concat(result) FROM calls"), "busy,connected");
    // The day comes from the store and not from the clock: the first ten characters of the
    // earliest call's time.
    const std::string day = Query("SELECT substr(min(placed), 1, 10) FROM calls");

    AddUser(kUser, kPassword);
    StartConsole();
    const std::string session = Login();
    const auto calls = Get("/calls", session);
    ASSERT_TRUE(calls);
    EXPECT_EQ(calls->status, 200);
    for (const char* result : {"busy", "connected"}) {
        // The whole opening tag is matched, so the order of its attributes matters as well as
        // their values.
        const std::string row = "<tr data-day=\"" + day + "\" data-modem=\"" + modem->DevicePath() +
                                "\" data-result=\"" + result + "\">";
        EXPECT_NE(calls->body.find(row), std::string::npos) << row << "\n" << calls->body;
    }
    EXPECT_NE(calls->body.find("занято"), std::string::npos);
    EXPECT_NE(calls->body.find("<td class=\"calls\">1</td>"), std::string::npos);

    const auto meter = Get("/meter/9", session);
    ASSERT_TRUE(meter);
    EXPECT_EQ(meter->status, 200);
    const std::size_t table = meter->body.find("<table id=\"calls\">");
    ASSERT_NE(table, std::string::npos);
    // Cut down to the calls table, so that the number or a result shown elsewhere on the page is
    // not counted. Two calls must give the number exactly twice.
    const std::string callRows =
        meter->body.substr(table, meter->body.find("</table>", table) - table);
    EXPECT_EQ(Count(callRows, "+79000000009"), 2) << callRows;
    EXPECT_NE(callRows.find("соединение"), std::string::npos);
    EXPECT_NE(callRows.find("занято"), std::string::npos);

    // %2B is an encoded plus; a bare one in a query would be read as a space. The search is for
    // the beginning of the number only.
    const auto fleet = Get("/?q=%2B7900", session);
    ASSERT_TRUE(fleet);
    EXPECT_NE(fleet->body.find("<tr data-serial=\"9\">"), std::string::npos) << fleet->body;

    auto client = Client();
    // The metrics page takes Basic credentials, not the session cookie used for the pages above.
    client.set_basic_auth(kUser, kPassword);
    const auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    // The line breaks on both sides pin the whole line, so a count of 10 would not pass as 1.
    EXPECT_NE(metrics->body.find("\ntrv4_calls_total{result=\"busy\"} 1\n"), std::string::npos)
        << metrics->body;
    EXPECT_NE(metrics->body.find("\ntrv4_calls_total{result=\"connected\"} 1\n"),
              std::string::npos);
    // Dividing by 1000.0 keeps the fraction: 1500 ms gives 1.5 s, where whole-number division
    // would give 1. The tolerance below is one millisecond.
    const std::string seconds =
        Query("SELECT sum(length_ms) / 1000.0 FROM calls WHERE result = 'connected'");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(
        metrics->body, found,
        std::regex(R"(\ntrv4_call_seconds_total\{result="connected"\} ([0-9.]+)\n)")));
    EXPECT_NEAR(std::stod(found[1].str()), std::stod(seconds), 0.001);
}

}  // namespace
}  // namespace trv4::test
