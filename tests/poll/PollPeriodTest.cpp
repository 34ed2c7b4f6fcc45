/*
 * Pins the span of archive a poll asks a meter for, given the newest stored record's key, an
 * optional number of days and the current moment.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "poll/batch/PollPeriod.h"

namespace trv4::poll {
namespace {

using std::chrono::system_clock;

// A moment of the local clock.
system_clock::time_point LocalMoment(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // Leaves mktime to decide whether summer time holds; 0 would put summer moments an hour off.
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm));
}

TEST(PollPeriod, FromTheNewestRecordsMinuteToTheEndOfTomorrow) {
    const auto now = LocalMoment(2026, 12, 31, 10, 30);
    // The key wins over the 3 days: its seconds are dropped and a comma replaces the space.
    const ArchivePeriod period = PeriodToRead(std::string("2026-12-15 13:05:42"), 3, now);
    EXPECT_EQ(period.from, "2026-12-15,13:05:00");
    EXPECT_EQ(period.to, "2027-01-01,23:59:00");
}

TEST(PollPeriod, FirstReadingIsWholeOrItsLastDays) {
    const auto now = LocalMoment(2026, 3, 2, 8, 15);
    const ArchivePeriod whole = PeriodToRead(std::nullopt, std::nullopt, now);
    EXPECT_EQ(whole.from, "");
    EXPECT_EQ(whole.to, "");
    const ArchivePeriod days = PeriodToRead(std::nullopt, 2, now);
    // Two days back from 2 March, at the same time of day.
    EXPECT_EQ(days.from, "2026-02-28,08:15:00");
    EXPECT_EQ(days.to, "2026-03-03,23:59:00");
    // A key of another form (a record whose date the meter garbled) reads the whole archive.
    EXPECT_EQ(PeriodToRead(std::string("garbled"), std::nullopt, now).from, "");
}

}  // namespace
}  // namespace trv4::poll
