#include <gtest/gtest.h>

#include "poll/batch/PortGroups.h"

namespace trv4::poll {
namespace {

TEST(PortGroups, MetersOfOnePortGoTogetherInTheListsOrder) {
    std::vector<MeterEntry> meters(6);
    const char* const ports[] = {"tcp://a:1", "/dev/ttyUSB0", "tcp://a:1",
                                 "tcp://a:2", "/dev/ttyUSB0", "tcp://a:1"};
    for (std::size_t i = 0; i < meters.size(); ++i) meters[i].port = ports[i];
    EXPECT_EQ(GroupByPort(meters), (std::vector<std::vector<std::size_t>>{{0, 2, 5}, {1, 4}, {3}}));
    EXPECT_TRUE(GroupByPort({}).empty());
}

}  // namespace
}  // namespace trv4::poll
