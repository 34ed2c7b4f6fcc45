/*
 * Checks that simulated archives can grow without changing their past. The first test generates an
 * archive twice with different lengths and ends, the second asks for the single record that
 * follows the newest one, and the third lets a running meter add records as its simulated time
 * passes. The same seed and abnormal share are passed on each side of a comparison, because the
 * records depend on them.
 */
#include <gtest/gtest.h>

#include "common/Eventually.h"
#include "sim/SimMeter.h"

namespace trv4::sim {
namespace {

// Index of the date among a record's fields; archive 3 has a layout of its own.
std::size_t DateField(int archive) {
    return archive == 3 ? 4u : 6u;
}

// A meter restarted with a later end and as many more records keeps the records it had.
TEST(SimGrowth, RestartedWithMoreRecordsKeepsTheOldOnes) {
    // The later end lies exactly five periods on: 13:00 to 18:00, the 15th to the 20th, December
    // to May. Only then do the first 30 records cover the same times in both.
    for (int archive = 0; archive < 3; ++archive) {
        const ArchiveData before = GenerateArchive(archive, 30, 5, 0.2, "2026-12-15,13:00:00");
        const ArchiveData after = GenerateArchive(archive, 35, 5, 0.2,
                                                  archive == 0   ? "2026-12-15,18:00:00"
                                                  : archive == 1 ? "2026-12-20,13:00:00"
                                                                 : "2027-05-15,13:00:00");
        ASSERT_EQ(after.records.size(), 35u);
        for (std::size_t i = 0; i < 30; ++i)
            EXPECT_EQ(after.records[i], before.records[i]) << "archive " << archive << " #" << i;
    }
}

TEST(SimGrowth, NextRecordFollowsTheNewestOne) {
    // The next full hour, the next midnight and the first of the next month after the given end.
    const char* const nextTimes[] = {"2026-12-15,14:00:00", "2026-12-16,00:00:00",
                                     "2027-01-01,00:00:00"};
    for (int archive = 0; archive < 4; ++archive) {
        ArchiveData data = GenerateArchive(archive, 10, 3, 1.0, "2026-12-15,13:00:00");
        const std::vector<std::string> last = data.records.back();
        const std::vector<std::string> next = NextRecord(archive, data, 3, 1.0);
        EXPECT_EQ(next.size(), last.size()) << archive;
        // Records are numbered from 1, so the one after ten is 11.
        EXPECT_EQ(next[0], "11") << archive;
        // Dates are fixed-width text from year to second, so comparing strings compares times.
        EXPECT_GT(next[DateField(archive)], last[DateField(archive)]) << archive;
        if (archive < 3) {
            EXPECT_EQ(next[DateField(archive)], nextTimes[archive]);
            EXPECT_GT(std::stod(next[1]), std::stod(last[1])) << archive;  // volumes rise
            EXPECT_GT(std::stod(next[2]), std::stod(last[2])) << archive;
        }
        if (archive == 0) {
            EXPECT_NE(next[11], "00");  // abnormal share 1: a system fault
        }
        // The same archive gives the same next record.
        EXPECT_EQ(NextRecord(archive, data, 3, 1.0), next);
        // An empty archive starts at the given end.
        EXPECT_EQ(
            NextRecord(archive, ArchiveData{}, 3, 1.0, "2026-12-15,13:00:00")[DateField(archive)]
                .substr(0, 10),
            archive == 2 ? "2026-12-01" : "2026-12-15");
    }
}

TEST(SimGrowth, TheMeterAddsRecordsAsItsClockRuns) {
    MeterConfig config;
    // One count for each archive; the hourly one starts with five records, the newest at 22:00.
    config.recordCounts = {5, 3, 2, 1};
    config.archiveEnd = "2026-12-15,22:00:00";
    config.growEvery = std::chrono::milliseconds(20);
    SimMeter meter(config);
    // 23:00, then 00:00 of the 16th, which also closes the day.
    ASSERT_TRUE(test::Eventually([&] { return meter.ArchiveCopy(0).records.size() >= 7; }));
    // Archive 3 started with one record; two more make the three returned.
    EXPECT_EQ(meter.AddRecords(3, 2), 3u);
    // The copies are taken while the meter keeps growing, so the checks look at fixed positions
    // and minimum sizes: 5 and 6 are the first two new hours, and 3 is the first new day.
    const ArchiveData hourly = meter.ArchiveCopy(0);
    const ArchiveData daily = meter.ArchiveCopy(1);
    EXPECT_EQ(hourly.records[5][6], "2026-12-15,23:00:00");
    EXPECT_EQ(hourly.records[6][6], "2026-12-16,00:00:00");
    ASSERT_GE(daily.records.size(), 4u);
    EXPECT_EQ(daily.records[3][6], "2026-12-16,00:00:00");
    EXPECT_EQ(meter.ArchiveCopy(2).records.size(), 2u);  // no new month yet
}

}  // namespace
}  // namespace trv4::sim
