/*
 * Pins down MaskAccessCode by worked results, by the length of its output and by the codes it
 * refuses.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "protocol/AccessCodeMask.h"

namespace trv4 {
namespace {

TEST(MaskAccessCodeTest, KnownCodes) {
    struct Case {
        std::string code, masked;
    };
    // The mask is the 32-bit complement of the reordered digits read as hexadecimal: 12345 becomes
    // 0x42513, or 271635, and 4294967295 less that is 4294695660.
    const std::vector<Case> cases{
        {"00000", "4294967295"},
        {"12345", "4294695660"},  // permuted 42513
        {"54321", "4294819500"},
        {"99999", "4294338150"},
        {"00001", "4294967039"},
        {"123456", "4290621129"},  // 42513 then 6
        {"abcde", "4294066515"},   // hexadecimal letters are digits too
        {"FFFFF", "4293918720"},
        {"fffff000", "4095"},
        {"00000000", "4294967295"},
        {"000000000000", "4294967295"},  // leading zeros do not overflow
        {"1", "4294967294"},             // shorter codes are reversed
        {"12", "4294967262"},            // 0x21
        {"ffff", "4294901760"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(MaskAccessCode(c.code), c.masked);
    }
}

// Reordered decimal digits reach 0x99999 at most, so the complement is at least 4294338150 and has
// ten digits. The stride of 7919 samples thirteen codes, from 00000 to 95028.
TEST(MaskAccessCodeTest, FiveDecimalDigitsAlwaysGiveTenDigits) {
    for (int value = 0; value <= 99999; value += 7919) {
        char code[6];
        std::snprintf(code, sizeof code, "%05d", value);
        const std::string masked = MaskAccessCode(code);
        EXPECT_EQ(masked.size(), 10u) << code;
        EXPECT_EQ(masked.find_first_not_of("0123456789"), std::string::npos) << code;
    }
}

TEST(MaskAccessCodeTest, RejectsTextThatIsNotHexadecimalWithoutShowingIt) {
    const std::vector<std::string> codes{
        "",          "12 45", " 1234", "-1234", "+1234", "0x123", "12g45", "1234z",
        "123456789",  // nine hexadecimal digits exceed 32 bits
        "ffffffff1", "Код12",
    };
    for (const std::string& code : codes) {
        SCOPED_TRACE(code);
        try {
            MaskAccessCode(code);
            // Reached only when nothing was thrown; an exception of another type passes the catch
            // and fails the test.
            ADD_FAILURE() << "no error";
        } catch (const AccessCodeFormatError& error) {
            const std::string text = error.what();
            EXPECT_FALSE(text.empty());
            // An empty text is found in every string, so the search would fail for the empty code.
            if (!code.empty()) {
                EXPECT_EQ(text.find(code), std::string::npos) << text;
            }
        }
    }
}

}  // namespace
}  // namespace trv4
