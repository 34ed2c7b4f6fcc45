/*
 * Checks how the text of archive records becomes numbers that can be plotted: dates to seconds,
 * decimals to doubles, and a whole table to one series of points per quantity. The parser cases
 * set out which texts are refused. The series tests then show that a value that cannot be used
 * leaves a gap in its series instead of a zero, and that increases and flow are taken between
 * neighbouring usable records. Points carry the index of their record, which ties the series back
 * to the table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "records/ArchiveSeries.h"

namespace trv4::test {
namespace {

struct DateCase {
    const char* text;
    // Seconds since 1970 with the text taken as it stands, without a time zone shift; nullopt
    // means the text must be refused.
    std::optional<std::int64_t> seconds;
};

class RecordDateTimeTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(RecordDateTimeTest, ParsesOnlyTheMetersForm) {
    // The optionals are compared whole, so a refused date cannot pass for the valid result 0 of
    // the first case.
    EXPECT_EQ(ParseRecordDateTime(GetParam().text), GetParam().seconds) << GetParam().text;
}

// 2026-12-15 is day 20802 after 1970-01-01, and 20802 * 86400 + 13 * 3600 = 1797339600. The
// refused texts include "+026", which has four characters and would pass as a year if a sign were
// allowed, and a single trailing blank.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordDateTimeTest,
    ::testing::Values(DateCase{"1970-01-01,00:00:00", 0},
                      DateCase{"2026-12-15,13:00:00", 1797339600},
                      DateCase{"2024-02-29,23:59:59", 1709251199},
                      DateCase{"2025-02-29,00:00:00", std::nullopt},  // not a leap year
                      DateCase{"2026-12-15,24:00:00", std::nullopt},
                      DateCase{"2026-12-15,13:60:00", std::nullopt},
                      DateCase{"2026-13-01,00:00:00", std::nullopt},
                      DateCase{"2026-12-15 13:00:00", std::nullopt},
                      DateCase{"2026-12-15,13:00", std::nullopt},
                      DateCase{"2026-12-15,13:00:00 ", std::nullopt},
                      DateCase{"+026-12-15,13:00:00", std::nullopt}, DateCase{"", std::nullopt}));

struct NumberCase {
    const char* text;
    std::optional<double> value;
};

class RecordNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(RecordNumberTest, ParsesPlainDecimalsOnly) {
    // Exact comparison of doubles works here because the expected fractions (.5, .25, .125) have
    // exact binary forms.
    EXPECT_EQ(ParseRecordNumber(GetParam().text), GetParam().value) << GetParam().text;
}

// A general conversion such as strtod would take "1e3", "nan" and "inf", skip the leading blank
// and stop quietly at the comma or the unit. Here the whole text must be a plain decimal, and an
// empty field is no value rather than 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordNumberTest,
    ::testing::Values(NumberCase{"101.50", 101.5}, NumberCase{"-3.25", -3.25},
                      NumberCase{"12345678901.125", 12345678901.125}, NumberCase{"7", 7.0},
                      NumberCase{"", std::nullopt}, NumberCase{"1,5", std::nullopt},
                      NumberCase{" 1.5", std::nullopt}, NumberCase{"1.5*m3", std::nullopt},
                      NumberCase{"1e3", std::nullopt}, NumberCase{"nan", std::nullopt},
                      NumberCase{"inf", std::nullopt}, NumberCase{"ERROR", std::nullopt}));

std::vector<std::string> Hourly(const char* number, const char* work, const char* standard,
                                const char* pressure, const char* temperature, const char* date,
                                const char* system = "00") {
    // Twelve fields in the order of an hourly record: the date is field 7, fields 8 to 11 report
    // nothing, and the system code closes the record.
    return {number, work, standard, pressure, temperature, "1.0000",
            date,   "0",  "0",      "0",      "0",         system};
}

std::vector<double> Values(const std::vector<ArchivePoint>& points) {
    std::vector<double> values;
    for (const ArchivePoint& p : points) values.push_back(p.value);
    return values;
}

// These are positions in the table counted from 0, not the record numbers in the first field: the
// record numbered "1" is 0 here.
std::vector<std::size_t> Records(const std::vector<ArchivePoint>& points) {
    std::vector<std::size_t> records;
    for (const ArchivePoint& p : points) records.push_back(p.record);
    return records;
}

// Increases, totals and the flow over a gap of two hours, a record without a usable date, a
// record with a missing pressure and one whose clock went back.
TEST(ArchiveSeriesTest, ValuesPerRecord) {
    ArchiveTable table;
    table.archive = 0;
    table.records = {
        Hourly("1", "100.0", "110.0", "101.5", "-3.0", "2026-12-15,10:00:00"),
        Hourly("2", "101.5", "111.5", "", "-2.5", "2026-12-15,11:00:00", "82"),
        Hourly("3", "104.5", "114.0", "102.0", "-2.0", "2026-12-15,13:00:00"),  // two hours on
        Hourly("4", "999.0", "999.0", "99.0", "9.0", "15.12.2026 14:00"),       // no usable date
        Hourly("5", "105.5", "115.5", "101.0", "-1.0", "2026-12-15,12:30:00"),  // clock went back
    };
    const ArchiveSeries series = ArchiveSeriesOf(table, StatusTables{});

    // The undated fourth record is passed over, so the last increase is 105.5 - 104.5 = 1.0 and
    // its 999.0 never enters. The clock going back does not remove an increase.
    EXPECT_EQ(Values(series.Of(ArchiveQuantity::WorkIncrease)),
              (std::vector<double>{1.5, 3.0, 1.0}));
    EXPECT_EQ(Values(series.Of(ArchiveQuantity::StandardIncrease)),
              (std::vector<double>{1.5, 2.5, 1.5}));
    // Totals start at 0 with the first usable record, whatever its meter reading, and so have one
    // point more than the increases.
    EXPECT_EQ(Values(series.Of(ArchiveQuantity::WorkTotal)),
              (std::vector<double>{0.0, 1.5, 4.5, 5.5}));
    EXPECT_EQ(Values(series.Of(ArchiveQuantity::StandardTotal)),
              (std::vector<double>{0.0, 1.5, 4.0, 5.5}));
    // m3 per hour: 1.5 in one hour, 3.0 in two; none where the time went back.
    EXPECT_EQ(Values(series.Of(ArchiveQuantity::Flow)), (std::vector<double>{1.5, 1.5}));
    EXPECT_EQ(Records(series.Of(ArchiveQuantity::Flow)), (std::vector<std::size_t>{1, 2}));
    // Record 1 has no pressure and record 3 no date. The empty pressure costs record 1 that one
    // point; its temperature -2.5 is still in the series below.
    EXPECT_EQ(Records(series.Of(ArchiveQuantity::Pressure)), (std::vector<std::size_t>{0, 2, 4}));
    EXPECT_EQ(Values(series.Of(ArchiveQuantity::Temperature)),
              (std::vector<double>{-3.0, -2.5, -2.0, -1.0}));
    // The third point comes from the third record, whose own time it carries.
    EXPECT_EQ(series.Of(ArchiveQuantity::Temperature)[2].time, 1797339600);  // 13:00

    // Record 1 is the one with system code 82; the others have 00.
    EXPECT_EQ(series.abnormalRecords, (std::vector<std::size_t>{1}));
    // The undated record keeps its place as an empty entry, so that a record's index finds its
    // time here.
    ASSERT_EQ(series.recordTimes.size(), 5u);
    EXPECT_FALSE(series.recordTimes[3].has_value());
}

// Daily records carry no status fields: nothing is abnormal, and the flow is per hour of the
// day that passed.
TEST(ArchiveSeriesTest, DailyFlowIsPerHour) {
    ArchiveTable table;
    table.archive = 1;
    // The seven fields of a daily record end with the date. The flow is (148.0 - 100.0) / 24 hours
    // = 2.0, and the first record gives none because it has no predecessor.
    table.records = {{"1", "100.0", "110.0", "101.5", "-3.0", "1.0", "2026-12-14,00:00:00"},
                     {"2", "148.0", "160.0", "101.5", "-3.0", "1.0", "2026-12-15,00:00:00"}};
    const ArchiveSeries series = ArchiveSeriesOf(table, StatusTables{});
    EXPECT_EQ(Values(series.Of(ArchiveQuantity::Flow)), (std::vector<double>{2.0}));
    EXPECT_TRUE(series.abnormalRecords.empty());
}

}  // namespace
}  // namespace trv4::test
