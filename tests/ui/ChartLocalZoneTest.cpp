#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "CivilSeconds.h"
#include "ui/ChartTimeAxis.h"

// The chart's local times in named time zones, chosen through TZ: POSIX systems only, as
// Windows takes its time zone from the system's settings.

namespace trv4::test {
namespace {

// The local time zone for one test, put back afterwards.
class LocalZone : public ::testing::Test {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        if (zone != nullptr) saved_ = QByteArray(zone);
    }
    void TearDown() override {
        if (saved_) {
            qputenv("TZ", *saved_);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }
    static void Use(const char* zone) {
        qputenv("TZ", zone);
        tzset();
    }

private:
    std::optional<QByteArray> saved_;
};

TEST_F(LocalZone, CivilTimeLandsOnTheLocalMomentThatShowsIt) {
    Use("Europe/Berlin");
    // Winter UTC+1, summer UTC+2.
    EXPECT_EQ(LocalMsecs(Civil(2024, 1, 15, 12)), Civil(2024, 1, 15, 11) * 1000);
    EXPECT_EQ(LocalMsecs(Civil(2024, 7, 15, 12)), Civil(2024, 7, 15, 10) * 1000);
    Use("UTC");
    EXPECT_EQ(LocalMsecs(Civil(2024, 7, 15, 12)), Civil(2024, 7, 15, 12) * 1000);
    EXPECT_EQ(LocalMsecs(-kHour), -kHour * 1000);
}

// The once-a-day shortcut gives what the full conversion gives, on ordinary days and on the
// days summer time begins and ends, in whatever order the records come.
TEST_F(LocalZone, LocalTimesAgreesWithLocalMsecsAcrossSummerTimeChanges) {
    for (const char* zone : {"Europe/Berlin", "America/New_York", "UTC", "Asia/Kolkata"}) {
        Use(zone);
        LocalTimes times;
        for (const std::int64_t day :
             {Civil(2024, 3, 30), Civil(2024, 3, 31), Civil(2024, 3, 10), Civil(2024, 10, 27),
              Civil(2024, 11, 3), Civil(2024, 3, 31), Civil(1969, 12, 31)}) {
            for (std::int64_t t = day; t < day + kDay; t += 15 * 60) {
                ASSERT_EQ(times.Msecs(t), LocalMsecs(t)) << zone << " at civil second " << t;
            }
        }
    }
}

}  // namespace
}  // namespace trv4::test
