#include <gtest/gtest.h>

#include <sstream>

#include "common/TextLines.h"
#include "poll/callin/StrangerLog.h"

namespace trv4::poll {
namespace {

using namespace std::chrono_literals;
using Clock = StrangerLog::Clock;

// Each source told once an hour; a flood of strangers gives a few lines and then one summary a
// minute; only the newest sources are remembered.
TEST(StrangerLog, TellsEachSourceOnceAnHourAndAFloodInOneLineAMinute) {
    std::ostringstream out;
    StrangerLog log(out, 3, 5);
    const Clock::time_point t0{};
    log.Tell("silent\n10.0.0.1", "10.0.0.1: silent", t0);
    log.Tell("silent\n10.0.0.1", "10.0.0.1: silent", t0 + 59min);
    EXPECT_EQ(test::TextLines(out.str()).size(), 1u);
    log.Tell("silent\n10.0.0.1", "10.0.0.1: silent", t0 + 61min);
    EXPECT_EQ(test::TextLines(out.str()).size(), 2u);
    log.Minute();

    // Three others push the first out of what is remembered: it is told again.
    out.str("");
    for (const char* host : {"a", "b", "c"}) log.Tell(host, host, t0 + 62min);
    log.Tell("silent\n10.0.0.1", "10.0.0.1: silent", t0 + 62min);
    EXPECT_EQ(test::TextLines(out.str()).size(), 4u) << out.str();
    log.Minute();

    // A thousand made-up ones in a minute: five lines, then the summary.
    out.str("");
    for (int i = 0; i < 1000; ++i) log.Tell("x" + std::to_string(i), "line", t0 + 63min);
    EXPECT_EQ(test::TextLines(out.str()).size(), 5u);
    log.Minute();
    const auto lines = test::TextLines(out.str());
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines.back(),
              "trv4-poll: 995 more strangers closed in the last minute, too many to tell one by "
              "one (the call-in status keeps the newest)");
    log.Minute();  // nothing more to tell
    EXPECT_EQ(test::TextLines(out.str()).size(), 6u);
}

}  // namespace
}  // namespace trv4::poll
