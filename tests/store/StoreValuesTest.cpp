/*
 * Checks how stored text is interpreted: which field texts count as numbers, how a record's time
 * key is taken from its fields, and whether a run result written as text reads back as the same
 * value. The tests share no state and need no order; they pass literal values to free functions
 * and compare the answers.
 */
#include <gtest/gtest.h>

#include "store/FieldNumber.h"
#include "store/MeterReading.h"

namespace trv4 {
namespace {

TEST(StoreValues, FieldsThatAreNumbersAndFieldsThatAreNot) {
    const struct {
        const char* text;
        std::optional<double> number;
    } cases[] = {
        {"12.5", 12.5},
        {"-3", -3.0},
        {"+7", 7.0},
        {"0012", 12.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"00", 0.0},
        {"", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"1e5", std::nullopt},
        {"inf", std::nullopt},
        {" 1", std::nullopt},
        {"1,5", std::nullopt},
        {"ERROR", std::nullopt},
        {"2026-12-15,13:00:00", std::nullopt},
        {"0x10", std::nullopt},
    };
    // The field text goes into the failure message, since all rows are checked on this one line.
    for (const auto& c : cases) EXPECT_EQ(NumberOfField(c.text), c.number) << c.text;
}

TEST(StoreValues, RecordTimeKeyIsTheDateFieldWithABlank) {
    const std::vector<std::string> hourly{"1", "2", "3", "4", "5", "6", "2026-12-15,13:00:00"};
    EXPECT_EQ(RecordTimeKey(hourly, 0), "2026-12-15 13:00:00");
    EXPECT_EQ(RecordTimeKey(hourly, 1), "2026-12-15 13:00:00");
    // Here the date is the fifth field, not the seventh, so the archive number has to select the
    // position.
    const std::vector<std::string> changes{"1", "6:310.0", "1", "2", "2026-12-15,11:22:33"};
    EXPECT_EQ(RecordTimeKey(changes, 3), "2026-12-15 11:22:33");
    // Text of another form is kept as it came, so the record still has one key.
    const std::vector<std::string> odd{"1", "2", "3", "4", "5", "6", "15.12.2026 13:00"};
    EXPECT_EQ(RecordTimeKey(odd, 0), "15.12.2026 13:00");
    // A record too short to hold a date gives an empty key.
    EXPECT_EQ(RecordTimeKey({"1", "2"}, 0), "");
}

TEST(StoreValues, RunResultTextsGoBothWays) {
    for (RunResult result :
         {RunResult::Completed, RunResult::Failed, RunResult::Stopped, RunResult::PortNotOpened})
        EXPECT_EQ(RunResultOf(RunResultText(result)), result);
    EXPECT_FALSE(RunResultOf("done"));
}

}  // namespace
}  // namespace trv4
