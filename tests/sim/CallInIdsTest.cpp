// The identifiers of many modems in one simulator, from one pattern.

#include <gtest/gtest.h>

#include "sim/CallInIds.h"

namespace trv4::sim {
namespace {

TEST(CallInIds, NumberTheModemsFromOne) {
    struct Case {
        const char* pattern;
        std::size_t count;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"M", 3, {"M0001", "M0002", "M0003"}},
        {"", 2, {"0001", "0002"}},
        {"id-", 1, {"id-0001"}},
        {"M%d", 2, {"M1", "M2"}},
        {"%03d-gw", 2, {"001-gw", "002-gw"}},
        {"M%3d", 1, {"M  1"}},
        {"3520940812%05d", 2, {"352094081200001", "352094081200002"}},
        {"100%%-%d", 1, {"100%-1"}},
        {"a%%b", 1, {"a%b0001"}},  // a percent sign alone is no place for the number
    };
    for (const Case& c : cases) EXPECT_EQ(CallInIds(c.pattern, c.count), c.ids) << c.pattern;
    // Past four digits the padding grows with the count, so the numbers sort as text.
    const auto many = CallInIds("M", 12'000);
    EXPECT_EQ(many.front(), "M00001");
    EXPECT_EQ(many.back(), "M12000");
}

TEST(CallInIds, RefusePatternsThatAreNotAPlaceForANumber) {
    const char* const refused[] = {
        "M%x",
        "M%s",
        "M%",
        "M%-5d",
        "M%d%d",
        "M%5",
        "M%100d",
        // Identifiers past 64 bytes.
        "x%064d",
        "0123456789012345678901234567890123456789012345678901234567890",
    };
    for (const char* pattern : refused)
        EXPECT_THROW(CallInIds(pattern, 2), CallInIdPatternError) << pattern;
}

}  // namespace
}  // namespace trv4::sim
