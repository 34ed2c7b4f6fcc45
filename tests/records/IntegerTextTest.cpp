/*
 * Runs a table of decimal texts through ParseInt32 twice, first directly and then as field 1 taken
 * from a framed reply by ReplyField, so both routes must agree.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "protocol/Frames.h"
#include "records/ArchiveRecords.h"
#include "records/IntegerText.h"

namespace trv4 {
namespace {

// The record count is field 1 of the count reply read whole as a decimal number.
TEST(IntegerTextTest, CountFieldReadsWholeWithOneSign) {
    // An empty optional means the text is no number, which keeps it apart from a real 0. The
    // limits are exact: 2147483647 is read, 2147483648 is refused rather than clamped.
    struct Case {
        std::string field;
        std::optional<std::int32_t> value;
    };
    const std::vector<Case> cases{
        {"744", 744},
        {"0", 0},
        {"-1", -1},
        {"+12", 12},
        {"007", 7},
        {"2147483647", std::numeric_limits<std::int32_t>::max()},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"12a", std::nullopt},
        {" 12", std::nullopt},
        {"1 2", std::nullopt},
        {"++1", std::nullopt},
        {"+-74", std::nullopt},
        {"-+74", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("field \"" + c.field + "\"");
        EXPECT_EQ(ParseInt32(c.field), c.value);
        // The field is the text between the parentheses, so the empty case gives "()" and must
        // still be refused.
        const std::string reply = std::string(1, STX) + "0:V.A(" + c.field + ")" + ETX + "A";
        EXPECT_EQ(ParseInt32(ReplyField(reply, 1)), c.value);
    }
}

}  // namespace
}  // namespace trv4
