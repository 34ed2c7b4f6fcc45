/*
 * Covers the two steps that turn a Windows date picture into the reading date of a result:
 * translating the picture to a strftime pattern, and formatting a local time with such patterns.
 * The first is driven by a table of pictures, the second by fixed moments.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "RecordsTestSupport.h"
#include "output/DateFormats.h"

namespace trv4 {
namespace {

using test::LocalTime;

struct PictureCase {
    const char* picture;
    const char* pattern;
};

void PrintTo(const PictureCase& c, std::ostream* os) {
    *os << '"' << c.picture << "\" -> \"" << c.pattern << '"';
}

class WindowsPictureTable : public ::testing::TestWithParam<PictureCase> {};

// Quoted text is copied as it stands and a doubled quote inside it means one, so 'It''s' H gives
// It's %-H. A plain % is doubled for strftime, gg adds nothing but keeps the space after it, and
// an unclosed quote here gives an empty pattern.
TEST_P(WindowsPictureTable, BecomesAStrftimePattern) {
    EXPECT_EQ(StrftimeFromWindowsPicture(GetParam().picture), GetParam().pattern);
}

// The pictures of common regional settings, and the corners of the picture language.
INSTANTIATE_TEST_SUITE_P(
    Pictures, WindowsPictureTable,
    ::testing::Values(PictureCase{"dd.MM.yyyy", "%d.%m.%Y"},      // ru-RU short date
                      PictureCase{"H:mm:ss", "%-H:%M:%S"},        // ru-RU long time
                      PictureCase{"M/d/yyyy", "%-m/%-d/%Y"},      // en-US short date
                      PictureCase{"h:mm:ss tt", "%-I:%M:%S %p"},  // en-US long time
                      PictureCase{"yyyy-MM-dd", "%Y-%m-%d"},      // ISO
                      PictureCase{"d MMMM yyyy 'г.'", "%-d %B %Y г."},
                      PictureCase{"dddd, d MMM yy", "%A, %-d %b %y"},
                      PictureCase{"HH' h 'mm", "%H h %M"}, PictureCase{"'It''s' H", "It's %-H"},
                      PictureCase{"d/M/y", "%-d/%-m/%-y"}, PictureCase{"gg yyyy", " %Y"},
                      PictureCase{"100% H", "100%% %-H"}, PictureCase{"'unterminated", ""},
                      PictureCase{"", ""}));

TEST(ReadingDate, UnpaddedFieldsLoseTheirLeadingZeroOnly) {
    const DateTimeFormats formats{"%-d.%-m.%Y", "%-H:%M:%S"};
    EXPECT_EQ(ReadingDate(LocalTime(2009, 3, 5, 9, 5, 3), formats), "5.3.2009 9:05:03");
    // Day 20 and month 10 keep their final zeros.
    EXPECT_EQ(ReadingDate(LocalTime(2009, 10, 20, 10, 0, 0), formats), "20.10.2009 10:00:00");
    // Hour 00 must shrink to 0, not to nothing.
    EXPECT_EQ(ReadingDate(LocalTime(2009, 10, 20, 0, 0, 7), formats), "20.10.2009 0:00:07");
    const DateTimeFormats us{"%-m/%-d/%Y", "%-I:%M:%S %p"};
    EXPECT_EQ(ReadingDate(LocalTime(2009, 1, 2, 13, 4, 5), us), "1/2/2009 1:04:05 PM");
}

}  // namespace
}  // namespace trv4
