/*
 * Covers a result file from its name to its bytes. SerialNumberOf reads the serial,
 * MakeResultFileName builds the path below TXT and creates the meter's folder, CurrentDataLines
 * lays out the text and WriteResultFile stores it as CP1251, replacing an older file.
 * MakeResultFileName does not report a folder it could not create; the error appears at the write,
 * so the failure tests call both in that order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "RecordsTestSupport.h"
#include "output/DateFormats.h"
#include "output/ResultFiles.h"
#include "protocol/Cp1251.h"

namespace trv4 {
namespace {

namespace fs = std::filesystem;
using test::ExpectWriteFails;
using test::FolderEntries;
using test::LocalTime;
using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

struct SerialCase {
    const char* text;
    int value;
};
// GoogleTest finds this by argument lookup and uses it to print the case in its messages instead
// of raw bytes.
void PrintTo(const SerialCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class SerialNumberOfTable : public ::testing::TestWithParam<SerialCase> {};

// Zero is the result both for the text "0" and for text that is not a whole number, so a caller
// cannot tell the two apart.
TEST_P(SerialNumberOfTable, IsTheWholeTextAsADecimalIntegerOrZero) {
    EXPECT_EQ(SerialNumberOf(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// The values just past the int range give 0 rather than the nearest limit. Spaces, hex forms and
// non-ASCII digits such as the last case are refused too.
INSTANTIATE_TEST_SUITE_P(
    Texts, SerialNumberOfTable,
    ::testing::Values(SerialCase{"7", 7}, SerialCase{"007", 7}, SerialCase{"12345", 12345},
                      SerialCase{"+12", 12}, SerialCase{"-5", -5},
                      SerialCase{"2147483647", INT_MAX}, SerialCase{"-2147483648", INT_MIN},
                      SerialCase{"2147483648", 0}, SerialCase{"99999999999", 0}, SerialCase{"", 0},
                      SerialCase{" 7", 0}, SerialCase{"7 ", 0}, SerialCase{"12a", 0},
                      SerialCase{"+-5", 0}, SerialCase{"-+5", 0}, SerialCase{"-", 0},
                      SerialCase{"+", 0}, SerialCase{"$1F", 0}, SerialCase{"0x10", 0},
                      SerialCase{"1.5", 0}, SerialCase{"٣", 0}));

struct NameCase {
    int serial;
    ResultKind kind;
    const char* folder;
    const char* name;
};
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class MakeResultFileNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(MakeResultFileNameTable, BuildsFolderAndNameAndCreatesTheFolder) {
    const NameCase& c = GetParam();
    TempFolder temp;
    // TXT has to exist first, because MakeResultFileName creates just the meter's folder inside
    // it.
    fs::create_directory(temp.path() / "TXT");

    const std::string path = MakeResultFileName(
        c.serial, c.kind, LocalTime(2009, 10, 20, 15, 30, 25, 900), temp.path().string());
    EXPECT_EQ(path, (temp.path() / "TXT" / c.folder / c.name).string());
    EXPECT_TRUE(fs::is_directory(temp.path() / "TXT" / c.folder));
}

// The time 2009-10-20 15:30:25.900 becomes 091020_153025, with the milliseconds dropped. Serials
// are padded to at least three digits and never cut, and a minus sign comes before the padding: 7
// gives 007, 12345 stays whole and -5 gives -005.
INSTANTIATE_TEST_SUITE_P(
    Serials, MakeResultFileNameTable,
    ::testing::Values(
        NameCase{1, ResultKind::Current, "TRV-4_001", "001_curr_091020_153025.txt"},
        NameCase{7, ResultKind::Hourly, "TRV-4_007", "007_h_091020_153025.txt"},
        NameCase{12345, ResultKind::Daily, "TRV-4_12345", "12345_d_091020_153025.txt"},
        NameCase{0, ResultKind::Monthly, "TRV-4_000", "000_m_091020_153025.txt"},
        NameCase{0, ResultKind::Changes, "TRV-4_000", "000_c_091020_153025.txt"},
        NameCase{-5, ResultKind::Abnormal, "TRV-4_-005", "-005_ae_091020_153025.txt"}));

TEST(MakeResultFileName, CreatesOneLevelOnlyAndLeavesTheFailureToTheWrite) {
    TempFolder temp;
    const std::string path = MakeResultFileName(
        7, ResultKind::Current, LocalTime(2011, 3, 14, 0, 5, 9), temp.path().string());
    EXPECT_EQ(fs::path(path).filename(), "007_curr_110314_000509.txt");
    // Without TXT the meter's folder cannot be made, yet the name is still returned and nothing is
    // left on disk.
    EXPECT_FALSE(fs::exists(temp.path() / "TXT"));

    ExpectWriteFails(path, {"x"}, test::MissingFolderError());
    EXPECT_TRUE(FolderEntries(temp.path()).empty());
}

// The cases 4 and -1 lie outside the known archives 0 to 3 and must fall back to the hourly suffix
// instead of failing.
TEST(ArchiveResultKind, GivesEachArchiveItsSuffixAndAnyOtherNumberTheHourlyOne) {
    const struct {
        int archive;
        const char* suffix;
    } cases[] = {{0, "_h"}, {1, "_d"}, {2, "_m"}, {3, "_c"}, {4, "_h"}, {-1, "_h"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(KindSuffix(ArchiveResultKind(c.archive)), c.suffix) << c.archive;
    }
}

TEST(MakeResultFolder, MakesTheMissingWorkingFolderAndItsTxtFolderSoANameCanBeWritten) {
    TempFolder temp;
    // Two levels are missing here, so MakeResultFolder has to create parents as well, unlike
    // MakeResultFileName.
    const fs::path base = temp.path() / "poll" / "meters";
    MakeResultFolder(base.string());
    EXPECT_TRUE(fs::is_directory(base / "TXT"));
    MakeResultFolder(base.string());  // a second time changes nothing and does not fail

    const std::string path =
        MakeResultFileName(7, ResultKind::Hourly, LocalTime(2011, 3, 14, 0, 5, 9), base.string());
    WriteResultFile(path, {"x"});
    EXPECT_EQ(ReadBytes(path), "x\r\n");
}

TEST(WriteResultFile, WritesCp1251WithCrLfAfterEveryLineAndReplacesTheOldFile) {
    TempFolder temp;
    const fs::path path = temp.path() / "007_h_091020_153025.txt";
    // The old content is 500 bytes and the new one 15, so an overwrite in place without truncation
    // would leave a visible tail.
    WriteBytes(path, std::string(500, 'o'));

    WriteResultFile(path.string(), {"Счётчик", "", "°С"});
    EXPECT_EQ(ReadBytes(path), "\xD1\xF7\xB8\xF2\xF7\xE8\xEA\r\n\r\n\xB0\xD1\r\n");
    // Nothing is left beside it.
    EXPECT_EQ(FolderEntries(temp.path()), std::vector<std::string>{path.filename().string()});

    // An empty list still replaces the file, leaving it with no bytes.
    WriteResultFile(path.string(), {});
    EXPECT_EQ(ReadBytes(path), "");
}

TEST(WriteResultFile, FolderThatIsAFileFailsWithTheSystemsReason) {
    TempFolder temp;
    WriteBytes(temp.path() / "TXT", "not a folder");
    // The meter's folder cannot be made below a file; the call still returns a path, and the write
    // then reports the reason.
    const std::string path = MakeResultFileName(
        7, ResultKind::Current, LocalTime(2009, 10, 20, 15, 30, 25), temp.path().string());
    ExpectWriteFails(path, {"Счётчик ТРВ4, №007."}, test::FolderIsAFileError());
    EXPECT_EQ(ReadBytes(temp.path() / "TXT"), "not a folder");
}

TEST(WriteResultFile, TargetThatIsAFolderFailsAndLeavesNoTemporaryFile) {
    TempFolder temp;
    const fs::path target = temp.path() / "007_c_091020_153025.txt";
    fs::create_directory(target);
    fs::create_directory(target / "inside");
    ExpectWriteFails(target.string(), {"line"}, test::TargetIsAFolderError());
    // A temporary file left behind by the failed replacement would show up as a second entry.
    EXPECT_EQ(FolderEntries(temp.path()), std::vector<std::string>{target.filename().string()});
}

const std::vector<std::string> kCaptions = {
    "Дата и время:",       "Версия ПО:", "Текущее давление, кПа:", "Текущая температура, °С:",
    "Текущий расход, м3:", "Объём, м3:", "Приведенный объём, м3:"};

// Builds the expected file content by the rule of WriteResultFile: CP1251 text with CR LF after
// each line, the last one included.
std::string Cp1251File(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += Utf8ToCp1251(line) + "\r\n";
    return bytes;
}

// The twelve lines are the title, the kind of data, a blank, seven captions with their values,
// another blank and the reading date. Missing values leave the captions and their trailing space
// in place, so the layout does not shift.
TEST(CurrentDataFile, AfterAFailedSessionHasTwelveLinesWithEmptyValues) {
    TempFolder temp;
    fs::create_directory(temp.path() / "TXT");
    const auto when = LocalTime(2009, 10, 20, 15, 30, 25);
    const std::string path = MakeResultFileName(7, ResultKind::Current, when, temp.path().string());
    // Fixed formats keep the expected text independent of the machine's locale.
    const DateTimeFormats formats{"%d.%m.%Y", "%H:%M:%S"};

    WriteResultFile(path, CurrentDataLines(7, kCaptions, std::vector<std::string>(7),
                                           ReadingDate(when, formats)));

    const std::string expected = Cp1251File({
        "Счётчик ТРВ4, №007.",
        "Текущие данные.",
        "",
        "           Дата и время: ",
        "              Версия ПО: ",
        "  Текущее давление, кПа: ",
        "Текущая температура, °С: ",
        "     Текущий расход, м3: ",
        "              Объём, м3: ",
        "  Приведенный объём, м3: ",
        "",
        "Дата считывания: 20.10.2009 15:30:25.",
    });
    const std::string bytes = ReadBytes(path);
    EXPECT_EQ(bytes, expected);
    // The expected text above is encoded by Utf8ToCp1251 as well, so a wrong mapping could hide in
    // both. These 21 raw bytes, the first line with its CR LF, check it independently.
    EXPECT_EQ(bytes.substr(0, 21),
              "\xD1\xF7\xB8\xF2\xF7\xE8\xEA \xD2\xD0\xC2"
              "4, \xB9"
              "007.\r\n");
}

// Captions are right-aligned to 24 characters and followed by one space, which puts the value in
// column 26. "Дата и время:" has 13 characters and so gets 11 spaces in front. Widths count
// characters, not UTF-8 bytes, or the Cyrillic captions would not line up.
TEST(CurrentDataFile, ValuesStartInColumn26AndLongCaptionsStayWhole) {
    std::vector<std::string> captions = kCaptions;
    // Being wider than 24, this caption gets no padding and is not cut; its value simply starts
    // further right, in column 29.
    captions[6] = "Приведенный объём газа, м3:";  // 27 characters
    const std::vector<std::string> values = {
        "20.10.09,15:30:00", "1.04", "ERROR", "-2.5", "0.000", "", "123456.789"};
    const std::vector<std::string> lines = CurrentDataLines(12345, captions, values, "x");
    // An assertion rather than an expectation, because the indexes up to 11 below would otherwise
    // run past a shorter list.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "Счётчик ТРВ4, №12345.");
    EXPECT_EQ(lines[3], "           Дата и время: 20.10.09,15:30:00");
    EXPECT_EQ(lines[5], "  Текущее давление, кПа: ERROR");
    EXPECT_EQ(lines[8], "              Объём, м3: ");
    EXPECT_EQ(lines[9], "Приведенный объём газа, м3: 123456.789");
    EXPECT_EQ(lines[11], "Дата считывания: x.");
}

TEST(ReadingDate, MidnightShowsTheDateOnly) {
    const DateTimeFormats formats{"%d.%m.%Y", "%H:%M:%S"};
    EXPECT_EQ(ReadingDate(LocalTime(2009, 10, 20, 0, 0, 0), formats), "20.10.2009");
    // Midnight is judged in whole seconds: 999 milliseconds past it still shows no time, while one
    // full second does.
    EXPECT_EQ(ReadingDate(LocalTime(2009, 10, 20, 0, 0, 0, 999), formats), "20.10.2009");
    EXPECT_EQ(ReadingDate(LocalTime(2009, 10, 20, 0, 0, 1), formats), "20.10.2009 00:00:01");
    EXPECT_EQ(ReadingDate(LocalTime(2009, 10, 20, 23, 59, 59), formats), "20.10.2009 23:59:59");
    const DateTimeFormats posix{"%m/%d/%y", "%H:%M:%S"};
    EXPECT_EQ(ReadingDate(LocalTime(2009, 10, 20, 12, 0, 0), posix), "10/20/09 12:00:00");
}

}  // namespace
}  // namespace trv4
