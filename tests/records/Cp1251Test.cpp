/*
 * Checks the conversion between CP1251 bytes and UTF-8 text in both directions, over the full byte
 * range, a known Russian line and input that CP1251 cannot hold. The round trip alone would pass
 * with two tables that share a mistake, so fixed byte strings pin the mapping itself. The
 * unencodable inputs sit in a table that feeds one parameterized test.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "protocol/Cp1251.h"

namespace trv4 {
namespace {

TEST(Cp1251, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);

    const std::string text = Cp1251ToUtf8(all);
    // Utf8Length counts characters rather than bytes, so 256 input bytes must become exactly 256
    // characters.
    EXPECT_EQ(Utf8Length(text), 256u);
    EXPECT_EQ(Utf8ToCp1251(text), all);
    // ASCII passes unchanged.
    EXPECT_EQ(text.substr(0, 128), all.substr(0, 128));
}

TEST(Cp1251, CyrillicTextEncodesToItsCodePage) {
    const std::string text = "Счётчик ТРВ4, №007.";
    const std::string bytes =
        "\xD1\xF7\xB8\xF2\xF7\xE8\xEA"  // Счётчик
        " \xD2\xD0\xC2"                 // ТРВ
        "4, \xB9"                       // №
        "007.";
    EXPECT_EQ(Utf8ToCp1251(text), bytes);
    EXPECT_EQ(Cp1251ToUtf8(bytes), text);
    EXPECT_EQ(Utf8Length(text), 19u);
    EXPECT_EQ(Utf8ToCp1251("€ Ё °"), "\x88 \xA8 \xB0");
}

struct Unencodable {
    const char* name;
    const char* text;
    const char* bytes;
};
void PrintTo(const Unencodable& c, std::ostream* os) {
    *os << c.name;
}

class Cp1251Unencodable : public ::testing::TestWithParam<Unencodable> {};

// One '?' per character that cannot be held, the rest of the line intact.
TEST_P(Cp1251Unencodable, BecomesAQuestionMark) {
    EXPECT_EQ(Utf8ToCp1251(GetParam().text), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Characters, Cp1251Unencodable,
                         ::testing::Values(Unencodable{"emoji", "a😀b", "a?b"},
                                           Unencodable{"latin_macron", "ж ā ж", "\xE6 ? \xE6"},
                                           Unencodable{"cjk", "中文.", "??."},
                                           Unencodable{"stray_byte", "x\xFFy", "x?y"},
                                           Unencodable{"cut_sequence", "x\xD0", "x?"},
                                           Unencodable{"overlong_form", "\xC0\xAF!", "?\x3F!"}));

}  // namespace
}  // namespace trv4
