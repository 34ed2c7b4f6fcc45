// The reply allowance of a slow link: generous before the link is known, then twice the
// longest round trip seen; set ones stay as set; the wake-up never waits longer.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "protocol/ReplyAllowance.h"

namespace trv4 {
namespace {

using std::chrono::milliseconds;

TEST(ReplyAllowance, MeasuredWaitsGenerouslyUntilARoundTripIsSeen) {
    ReplyAllowance allowance = ReplyAllowance::Measured();
    EXPECT_FALSE(allowance.HasRoundTrip());
    EXPECT_GE(allowance.ForStep(2), 3000);  // several seconds for the sign-on
    EXPECT_EQ(allowance.ForStep(1), 0);     // nothing answers the wake-up
    allowance.Observe(milliseconds(12));
    EXPECT_TRUE(allowance.HasRoundTrip());
    EXPECT_EQ(allowance.ForStep(99), 100);  // a device server next door
}

struct Seen {
    std::vector<int> roundTripsMs;
    int allowanceMs;
};

class MeasuredAllowance : public ::testing::TestWithParam<Seen> {};

// Twice the longest round trip, in whole tenths of a second: a link that slows down is
// followed, one that speeds up keeps the longest.
TEST_P(MeasuredAllowance, IsTwiceTheLongestRoundTrip) {
    ReplyAllowance allowance = ReplyAllowance::Measured();
    for (int ms : GetParam().roundTripsMs) allowance.Observe(milliseconds(ms));
    EXPECT_EQ(allowance.ForStep(5), GetParam().allowanceMs);
    EXPECT_EQ(allowance.Ms(), GetParam().allowanceMs);
}

INSTANTIATE_TEST_SUITE_P(RoundTrips, MeasuredAllowance,
                         ::testing::Values(Seen{{0}, 100}, Seen{{50}, 100}, Seen{{51}, 200},
                                           Seen{{470}, 1000}, Seen{{2030}, 4100},
                                           Seen{{450, 2000, 300}, 4000}, Seen{{-5}, 100},
                                           Seen{{600'000}, 60'000}));

TEST(ReplyAllowance, AFixedOneIsNotMeasured) {
    ReplyAllowance allowance = ReplyAllowance::Fixed(1500);
    allowance.Observe(milliseconds(3000));
    EXPECT_EQ(allowance.ForStep(99), 1500);
    EXPECT_EQ(allowance.ForStep(1), 0);
    EXPECT_FALSE(allowance.IsMeasured());
    EXPECT_EQ(ReplyAllowance::Fixed(-3).Ms(), 0);
    EXPECT_EQ(ReplyAllowance::Fixed(999'999).Ms(), 60'000);
}

}  // namespace
}  // namespace trv4
