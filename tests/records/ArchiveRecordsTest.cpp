/*
 * Checks how the raw text of a meter reply turns into what the user reads: status codes looked up
 * in tables, fields cut out by number, archive lines laid out in fixed columns, and the situation
 * lines and opening of the abnormal report. Reply builds most of the blocks fed in, with Cyrillic
 * field texts as code page 1251 bytes, while the expected lines are UTF-8, so widths have to be
 * counted in characters and not in bytes. The tests share no changing state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/Cp1251.h"
#include "records/ArchiveRecords.h"
#include "records/StatusTables.h"

namespace trv4 {
namespace {

// A reply block as the meter sends it: STX, the fields, ETX and a block check byte.
std::string Reply(const std::vector<std::string>& fields, bool withCrcMark = true) {
    std::string bytes(1, '\x02');
    for (const std::string& f : fields) bytes += "(" + f + ")";
    // The mark has the shape of a field and takes the next number after the last one. Tests with
    // fewer fields than columns pass false, or it would land in a column of its own.
    if (withCrcMark) bytes += "(CRC Ok)";
    // The check byte is the same \x12 whatever the fields are, not a computed one, so the results
    // expected from these blocks must not depend on a matching block check.
    return bytes + "\x03" + "\x12";
}

// Splits a line into columns of 1 + width characters each.
std::vector<std::string> Columns(const std::string& line, const std::vector<std::uint8_t>& widths) {
    std::vector<std::string> columns;
    std::size_t i = 0;
    for (const std::uint8_t w : widths) {
        std::string column;
        // The extra one is the blank before the column: width 3 takes four characters, as in "
        // 1". A line that ends early gives short or empty columns instead of reading past its end.
        for (std::size_t chars = 0; chars < w + 1u && i < line.size(); ++chars) {
            // Takes a lead byte and then its UTF-8 continuation bytes (10xxxxxx), so the two bytes
            // of a Cyrillic letter count as one character.
            do column += line[i++];
            while (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80);
        }
        columns.push_back(column);
    }
    // Catches a line that is too long; one that is too short passes here and has to be caught by a
    // width check in the test. An ASSERT_ would not compile in a function that returns a value.
    EXPECT_EQ(i, line.size()) << "line longer than its columns: " << line;
    return columns;
}

// Counts the dividing blank with each column: widths 3 and 10 give 4 + 11 = 15 characters.
std::size_t ColumnsWidth(const std::vector<std::uint8_t>& widths) {
    std::size_t total = 0;
    for (const std::uint8_t w : widths) total += w + 1u;
    return total;
}

TEST(StatusTables, CodesStandInTheirStoredOrder) {
    auto codes = [](const StatusTable& table) {
        std::vector<std::string> result;
        // Entries read code=text, and the cut at the first '=' leaves the code.
        for (const std::string& entry : table) result.push_back(entry.substr(0, entry.find('=')));
        return result;
    };
    const StatusTables tables;
    EXPECT_EQ(codes(tables.PressureStatusList),
              (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(codes(tables.TemperatureStatusList),
              (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    // 81 stands after 86, so sorting the table would fail here.
    EXPECT_EQ(codes(tables.SystemStatusList),
              (std::vector<std::string>{"00", "80", "82", "83", "85", "86", "81"}));
}

// The texts are compared as 1251 bytes because Cyrillic Р and Latin P look alike on screen but
// differ there. Retyping a letter in the other alphabet, or closing up the double blank before the
// range, fails the test.
TEST(StatusTables, IntervalTextsKeepTheirLettersAndDoubleBlanks) {
    const StatusTables tables;
    // In code page 1251: Cyrillic Р is 0xD0, the Latin P and T are plain ASCII.
    EXPECT_EQ(
        Utf8ToCp1251(StatusText(tables.PressureStatusList, "1")),
        Utf8ToCp1251("Значение давления находится в интервале") + "  \xD0.\xC2\xCF\xCF - Pmax");
    EXPECT_EQ(
        Utf8ToCp1251(StatusText(tables.PressureStatusList, "3")),
        Utf8ToCp1251("Значение давления находится в интервале") + "  Pmin - \xD0.\xCD\xCF\xCF");
    // Both sides of the temperature ranges use the Latin T, unlike the pressure ranges, where one
    // side is Cyrillic and the other Latin.
    EXPECT_EQ(
        Utf8ToCp1251(StatusText(tables.TemperatureStatusList, "1")),
        Utf8ToCp1251("Значение температуры находится в интервале") + "  T.\xC2\xCF\xCF - Tmax");
    EXPECT_EQ(
        Utf8ToCp1251(StatusText(tables.TemperatureStatusList, "3")),
        Utf8ToCp1251("Значение температуры находится в интервале") + "  Tmin - T.\xCD\xCF\xCF");
}

TEST(StatusTables, CodesAreComparedWhole) {
    const StatusTables tables;
    EXPECT_EQ(StatusText(tables.SystemStatusList, "81"), "Произошел сброс процессора.");
    EXPECT_EQ(StatusText(tables.SystemStatusList, "86"),
              "Отказ основного тактового генератора и переключение на внутренний");
    EXPECT_EQ(StatusText(tables.PressureStatusList, "1"),
              "Значение давления находится в интервале  Р.ВПП - Pmax");
    // Near misses that a looser lookup would accept: "8" and "" are beginnings of stored codes,
    // and "=" is the separator itself. A code that is not found gives an empty text, not an error.
    for (const char* code : {"01", "1 ", "8", "84", "", "="})
        EXPECT_EQ(StatusText(tables.SystemStatusList, code), "") << code;
    // "1" is in this table, so comparing the codes as numbers would wrongly find "01".
    EXPECT_EQ(StatusText(tables.PressureStatusList, "01"), "");
}

// Fields are numbered from 1 and the address before the first bracket is not one of them. A
// control byte inside a field comes out in readable form, \x12 as <$12>. An empty field and one
// past the end both give "", so a caller cannot tell them apart.
TEST(ReplyField, FieldsAreCountedOverTheReadableReply) {
    // The literal is split after \x02 because a hex escape swallows the hex digits that follow it;
    // joined, the 1 of the address would become part of the escape.
    const std::string reply =
        "\x02"
        "1:400.0(a)(\x12)()(\xC4\xE0)\x03s";
    EXPECT_EQ(ReplyField(reply, 1), "a");
    EXPECT_EQ(ReplyField(reply, 2), "<$12>");
    EXPECT_EQ(ReplyField(reply, 3), "");
    EXPECT_EQ(ReplyField(reply, 4), "Да");
    EXPECT_EQ(ReplyField(reply, 5), "");
    // Nothing after the first zero byte belongs to the reply.
    EXPECT_EQ(ReplyField(std::string("(a)\0(b)", 7), 2), "");
}

TEST(FormatArchiveLine, RightAlignsEachFieldAfterOneBlank) {
    const std::vector<std::uint8_t> widths = {3, 10};
    // "1" gets two blanks of padding and "22" gets eight, each with the dividing blank in front.
    EXPECT_EQ(FormatArchiveLine(Reply({"1", "22"}, false), widths), "   1         22");
}

TEST(FormatArchiveLine, DailyRecordStandsInItsColumns) {
    const std::string reply =
        Reply({"12345.6", "11000.25", "101.3", "20.45", "1.5", "0", "2009-10-20,00:00:00"});
    // The date has exactly the 19 characters of its column, so nothing but the dividing blank
    // stands before it.
    EXPECT_EQ(FormatArchiveLine(reply, DailyColumnWidths),
              "    12345.6   11000.25   101.3    20.45      1.5      0 2009-10-20,00:00:00");
}

// Header (names from the meter in 1251), units and a record of the hourly archive line up.
TEST(FormatArchiveLine, HourlyHeaderUnitsAndRecordLineUp) {
    const std::string header = Reply({"Vp", "Vc", "P", "T", "Q", "K",
                                      "\xC4\xE0\xF2\xE0",  // Дата
                                      "C1", "C2", "SP", "ST", "SYS"},
                                     false);
    const std::string units = Reply({"\xEC"
                                     "3",
                                     "\xEC"
                                     "3",             // м3
                                     "\xEA\xCF\xE0",  // кПа
                                     "\xB0\xD1",      // °С
                                     "\xEC"
                                     "3/\xF7",
                                     "", "", "", "", "", "", ""},
                                    false);
    const std::string record = Reply({"3125.4", "2987.1", "101.3", "20.5", "0.0", "12",
                                      "2009-10-20,15:00:00", "0", "0", "0", "0", "80"});

    const std::vector<std::uint8_t> widths(HourlyColumnWidths.begin(), HourlyColumnWidths.end());
    const std::string lines[] = {FormatArchiveLine(header, widths),
                                 FormatArchiveLine(units, widths),
                                 FormatArchiveLine(record, widths)};
    for (const std::string& line : lines) {
        // Measured in characters: the Cyrillic names and the degree sign take two bytes each in
        // UTF-8, so a byte count would differ between lines that line up.
        EXPECT_EQ(Utf8Length(line), ColumnsWidth(widths)) << line;
        EXPECT_EQ(line.front(), ' ');
    }
    const std::vector<std::string> headerColumns = Columns(lines[0], widths);
    // Four letters in a column of 19: fifteen blanks of padding after the dividing one.
    EXPECT_EQ(headerColumns[6], "                Дата");
    EXPECT_EQ(headerColumns[11], "  SYS");
    const std::vector<std::string> unitColumns = Columns(lines[1], widths);
    EXPECT_EQ(unitColumns[2], "     кПа");
    EXPECT_EQ(unitColumns[3], "       °С");
    EXPECT_EQ(unitColumns[4], "     м3/ч");
    // An empty unit still fills its column with blanks, which keeps the columns after it in place.
    EXPECT_EQ(unitColumns[5], "       ");
    EXPECT_EQ(Columns(lines[2], widths)[6], " 2009-10-20,15:00:00");
    // The check mark after the twelfth field is not shown.
    EXPECT_EQ(lines[2].find("CRC"), std::string::npos);
}

// Nothing is cut to fit. "12345" in a width of 3 runs two characters over, and the later columns
// keep their own padding, so they move right by two.
TEST(FormatArchiveLine, LongerFieldStaysWholeAndPushesTheRestRight) {
    const std::vector<std::uint8_t> widths = {3, 10, 5};
    EXPECT_EQ(FormatArchiveLine(Reply({"12345", "x", "yy"}, false), widths),
              " 12345          x    yy");
    // Exactly as long as its width: no padding at all.
    EXPECT_EQ(FormatArchiveLine(Reply({"abc", "x", "yy"}, false), widths), " abc          x    yy");
}

TEST(FormatArchiveLine, MissingFieldsGiveBlankColumns) {
    // Two of the seven columns are filled; the sum gives the remaining five, each as its width
    // plus the dividing blank.
    EXPECT_EQ(FormatArchiveLine(Reply({"7", "8"}, false), ChangesColumnWidths),
              "   7          8" + std::string(9 + 10 + 20 + 6 + 6, ' '));
    // A reply without fields still gives a line of full width, not an empty one.
    EXPECT_EQ(FormatArchiveLine("", ChangesColumnWidths),
              std::string(ColumnsWidth(ChangesColumnWidths), ' '));
    // The check mark of a daily block is its field 8, never shown.
    const std::string daily = Reply({"1", "2", "3", "4", "5", "6", "7"});
    EXPECT_EQ(ReplyField(daily, 8), "CRC Ok");
    EXPECT_EQ(FormatArchiveLine(daily, DailyColumnWidths).find("CRC"), std::string::npos);
}

TEST(ArchiveEndBlock, IsTheClosingBlockWithItsBlockCheck) {
    EXPECT_EQ(ArchiveEndBlock, std::string("\x02(CRC Ok)\x03T"));
    // 'T' is the XOR of everything after STX up to and including ETX.
    char bcc = 0;
    // Starts after STX and stops before the last byte, which is the check itself. The characters
    // (CRC Ok) XOR to 0x57, and ETX (0x03) turns that into 0x54, 'T'.
    for (std::size_t i = 1; i + 1 < ArchiveEndBlock.size(); ++i) bcc ^= ArchiveEndBlock[i];
    EXPECT_EQ(bcc, ArchiveEndBlock.back());
}

// One hourly record per row: fields 8 to 12 and the lines it must add.
struct SituationCase {
    // Also becomes part of the test's name, so it must be unique in the list and made of letters
    // and digits.
    const char* name;
    std::vector<std::string> states;  // fields 8, 9, 10, 11, 12
    // An empty text still stands for a line, the date with nothing after it; an empty list means
    // no line is added.
    std::vector<std::string> texts;   // situation texts after the date column
};
// googletest finds this function by the argument's type and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const SituationCase& c, std::ostream* os) {
    *os << c.name;
}

const char* const kDate = "20.10.09 15:00";  // 14 characters: padded to 19

class CheckAbnormalSituationsTable : public ::testing::TestWithParam<SituationCase> {};

TEST_P(CheckAbnormalSituationsTable, AddsTheLinesOfItsRules) {
    const SituationCase& c = GetParam();
    // Six fillers put the date in field 7, so the states that follow land in fields 8 to 12.
    std::vector<std::string> fields = {"1", "2", "3", "4", "5", "6", kDate};
    fields.insert(fields.end(), c.states.begin(), c.states.end());

    // The line already there shows that the function appends and leaves the list's content alone;
    // the count it returns covers the new lines alone.
    std::vector<std::string> list = {"earlier line"};
    const int added = CheckAbnormalSituations(Reply(fields), StatusTables{}, list);

    std::vector<std::string> expected = {"earlier line"};
    // The six blanks are five that pad the 14 characters to 19 and one that divides the columns.
    for (const std::string& text : c.texts)
        expected.push_back(std::string(kDate) + "      " + text);
    EXPECT_EQ(list, expected);
    EXPECT_EQ(added, static_cast<int>(c.texts.size()));
}

const std::string kChannel1 = "Канал измерения объема 1 неисправен";
const std::string kChannel2 = "Канал измерения объема 2 неисправен";
// The same as the table's text for code 1, double blank included; the temperature text below
// corresponds in the same way.
const std::string kPressure = "Значение давления находится в интервале  Р.ВПП - Pmax";
const std::string kTemperature = "Значение температуры находится в интервале  T.ВПП - Tmax";

// Code 00 suppresses the line of every other field. Code 80 adds no line of its own but lets the
// others through; another listed code puts its text first, and an unknown or empty one adds a line
// without text. Both channels, pressure and temperature then report, in that order, on exactly
// "1": 0, 2, 5, "01" and "1 " stay silent. With 81 and four ones that makes five lines.
INSTANTIATE_TEST_SUITE_P(
    Rules, CheckAbnormalSituationsTable,
    ::testing::Values(SituationCase{"NormalSystemHidesEverything", {"1", "1", "1", "1", "00"}, {}},
                      SituationCase{"Code80OnlyChannel2", {"0", "1", "0", "0", "80"}, {kChannel2}},
                      SituationCase{"Code82Watchdog",
                                    {"0", "0", "0", "0", "82"},
                                    {"Произошел сброс процессора по сторожевому таймеру WDT"}},
                      SituationCase{"UnknownCode84", {"0", "0", "0", "0", "84"}, {""}},
                      SituationCase{"EmptyCode", {"0", "0", "0", "0", ""}, {""}},
                      SituationCase{"CodeNotCutShort", {"0", "0", "0", "0", "8"}, {""}},
                      SituationCase{"Code81AllReporting",
                                    {"1", "1", "1", "1", "81"},
                                    {"Произошел сброс процессора.", kChannel1, kChannel2, kPressure,
                                     kTemperature}},
                      SituationCase{"PressureOne", {"0", "0", "1", "0", "80"}, {kPressure}},
                      SituationCase{"TemperatureOne", {"0", "0", "0", "1", "80"}, {kTemperature}},
                      SituationCase{"StatusZero", {"0", "0", "0", "0", "80"}, {}},
                      SituationCase{"StatusTwo", {"2", "2", "2", "2", "80"}, {}},
                      SituationCase{"StatusFive", {"0", "0", "5", "5", "80"}, {}},
                      SituationCase{"StatusEmpty", {"", "", "", "", "80"}, {}},
                      SituationCase{"StatusNotWhole", {"01", "1 ", "01", "11", "80"}, {}}),
    [](const ::testing::TestParamInfo<SituationCase>& row) { return row.param.name; });

TEST(CheckAbnormalSituations, DateColumnIsPaddedToNineteenCharactersOrKeptWhole) {
    std::vector<std::string> list;
    const StatusTables tables;
    // Cyrillic in the date field counts by characters.
    CheckAbnormalSituations(
        Reply({"", "", "", "", "", "", "\xC4\xE0\xF2\xE0", "1", "0", "0", "0", "80"}), tables,
        list);
    CheckAbnormalSituations(
        Reply({"", "", "", "", "", "", "2009-10-20,15:00:00+03", "0", "0", "0", "0", "83"}), tables,
        list);
    // A record with only seven fields: the system code is missing, so it is an unknown one.
    CheckAbnormalSituations(Reply({"", "", "", "", "", "", "2009-10-20,15:00:00"}, false), tables,
                            list);
    // "Дата" is padded by 15 blanks plus the divider. The 22-character date is not cut and gets
    // the divider alone, which pushes its text right. The last line ends in the divider because it
    // has no text.
    EXPECT_EQ(list, (std::vector<std::string>{
                        "Дата                " + kChannel1,
                        "2009-10-20,15:00:00+03 Произошел сброс процессора по переполнению стека",
                        "2009-10-20,15:00:00 "}));
}

TEST(AbnormalReport, OpeningLines) {
    // The meter number is filled with zeros to three digits, so 7 becomes 007, while a longer
    // number such as 12345 stays whole. With both bounds empty the report covers the whole
    // archive. The column heading pads the date to the same 20 characters as the situation lines.
    EXPECT_EQ(AbnormalReportOpening(7, "", ""),
              (std::vector<std::string>{
                  "Счётчик ТРВ4, №007.", "Нештатные ситуации из месячного почасового архива.",
                  "Все записи архива.", "Дата                Нештатная ситуация "}));
    const std::vector<std::string> ranged =
        AbnormalReportOpening(12345, "2009-10-01,00:00:00", "2009-10-20,15:00:00");
    EXPECT_EQ(ranged[0], "Счётчик ТРВ4, №12345.");
    EXPECT_EQ(ranged[2], "Период с 2009-10-01,00:00:00 по 2009-10-20,15:00:00.");
    // One bound is enough for the period line; the missing one is left blank, hence the two blanks
    // in a row.
    EXPECT_EQ(AbnormalReportOpening(0, "", "x")[2], "Период с  по x.");
    EXPECT_EQ(NoAbnormalSituationsLine(), "\rЗа данный период нештатных ситуаций нет!\r");
}

}  // namespace
}  // namespace trv4
