#include <gtest/gtest.h>

#include <QDateTime>
#include <cstdint>
#include <string>

#include "CivilSeconds.h"
#include "ui/ChartTimeAxis.h"

namespace trv4::test {
namespace {

struct ScaleCase {
    const char* name;
    std::int64_t first, last, unit;
    TimeScale expected;
};

void PrintTo(const ScaleCase& c, std::ostream* out) {
    *out << c.name;
}

class RoundTimeScaleTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(RoundTimeScaleTest, EndsOnWholeUnitsInFourToEightEvenSteps) {
    const ScaleCase& c = GetParam();
    const TimeScale scale = RoundTimeScale(c.first, c.last, c.unit);
    EXPECT_EQ(scale.from, c.expected.from);
    EXPECT_EQ(scale.to, c.expected.to);
    EXPECT_EQ(scale.ticks, c.expected.ticks);
    // What every scale promises, whatever the case.
    EXPECT_LE(scale.from, c.first);
    EXPECT_GE(scale.to, c.last);
    EXPECT_EQ(scale.from % c.unit, 0);
    EXPECT_EQ(scale.to % c.unit, 0);
    const std::int64_t steps = scale.ticks - 1;
    ASSERT_GE(steps, 4);
    ASSERT_LE(steps, 8);
    EXPECT_EQ((scale.to - scale.from) / c.unit % steps, 0);
}

const std::int64_t kDec1 = Civil(2025, 12, 1);

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTimeScaleTest,
    ::testing::Values(
        // A day of hourly records 00:00..23:00: 24 hours in 8 steps of 3.
        ScaleCase{"DayOfHours", kDec1, kDec1 + 23 * kHour, kHour, {kDec1, kDec1 + 24 * kHour, 9}},
        // Off the hour: out to the hours around, then grown until the steps come out even.
        ScaleCase{"OffTheHour",
                  kDec1 + 10 * 60,
                  kDec1 + 4 * kHour + 50 * 60,
                  kHour,
                  {kDec1, kDec1 + 5 * kHour, 6}},  // 5 hours: 5 steps of one
        // One record: four steps of one unit after it.
        ScaleCase{"OneRecord", kDec1, kDec1, kDay, {kDec1, kDec1 + 4 * kDay, 5}},
        ScaleCase{"TwoHours", kDec1, kDec1 + 2 * kHour, kHour, {kDec1, kDec1 + 4 * kHour, 5}},
        // 11 units divide by none of 4..8: grown to 12, in 6 steps.
        ScaleCase{"ElevenDays", kDec1, kDec1 + 11 * kDay, kDay, {kDec1, kDec1 + 12 * kDay, 7}},
        // A month of daily records, 30 days: 6 steps of 5.
        ScaleCase{"MonthOfDays", kDec1, kDec1 + 30 * kDay, kDay, {kDec1, kDec1 + 30 * kDay, 7}},
        // Prime 31 grows to 32, 8 steps of 4.
        ScaleCase{"ThirtyOneDays", kDec1, kDec1 + 31 * kDay, kDay, {kDec1, kDec1 + 32 * kDay, 9}},
        // Before 1970 the times are negative: still floored to whole units, not towards zero.
        ScaleCase{"BeforeTheEpoch",
                  -kDay - kHour,
                  -kHour,
                  kDay,
                  {-2 * kDay, 2 * kDay, 5}},  // -2d..0 is 2 units, grown to 4
        ScaleCase{"AcrossTheEpoch", -kHour, kHour, kHour, {-kHour, 3 * kHour, 5}}),
    [](const ::testing::TestParamInfo<ScaleCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trv4::test
