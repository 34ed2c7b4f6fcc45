/*
 * Turns a meter's raw archive reply into padded listing columns and report lines for abnormal
 * situations. Each reader of a reply passes the bytes through ReplyText and then takes bracketed
 * fields by number, counted from 1, so the hourly widths and the field numbers in
 * CheckAbnormalSituations describe the same record. Situation lines and the report's heading both
 * go through SituationLine, which keeps their texts in one column.
 */
#include "reading/ArchiveRecords.h"

#include <algorithm>
#include <string_view>

#include "output/ResultFiles.h"
#include "protocol/Cp1251.h"
#include "protocol/Frames.h"

namespace trv4 {

// One width per field, in field order; the number of entries also decides how many fields
// FormatArchiveLine takes. These twelve give a line of 84 + 12 = 96 characters when no value
// overruns its width.
const std::vector<std::uint8_t> HourlyColumnWidths = {10, 10, 7, 8, 8, 6, 19, 3, 3, 3, 3, 4};
const std::vector<std::uint8_t> DailyColumnWidths = {10, 10, 7, 8, 8, 6, 19};
const std::vector<std::uint8_t> ChangesColumnWidths = {3, 10, 8, 9, 19, 5, 5};

// The sum starts from a one-character string, since adding a literal to a bare character constant
// would be pointer arithmetic.
const std::string ArchiveEndBlock = std::string(1, STX) + "(CRC Ok)" + ETX + "T";

namespace {

constexpr std::size_t kMaxReplyLength = 1024;
constexpr std::size_t kDateColumnWidth = 19;

// The reply as the readers see it: up to its first zero byte, readable.
std::string ReplyText(const std::string& replyBytes) {
    std::string_view bytes(replyBytes);
    // Without a zero byte find gives npos, so the minimum is 1024, and substr stops by itself at
    // the end of a shorter reply.
    bytes = bytes.substr(0, std::min(bytes.find('\0'), kMaxReplyLength));
    return FrameToText(bytes);
}

// Widths count characters, so Cyrillic names from the meter line up with ASCII values.
std::string Blanks(std::size_t width, std::string_view text) {
    // The comparison keeps the unsigned difference from wrapping when the text is wider than its
    // column.
    const std::size_t length = Utf8Length(text);
    return std::string(length < width ? width - length : 0, ' ');
}

std::string SituationLine(const std::string& date, const std::string& text) {
    return date + Blanks(kDateColumnWidth, date) + " " + text;
}

}  // namespace

std::string ReplyField(const std::string& replyBytes, int k) {
    return ExtractField(k, ReplyText(replyBytes), '(', ')');
}

std::string FormatArchiveLine(const std::string& replyBytes, std::span<const std::uint8_t> widths) {
    const std::string text = ReplyText(replyBytes);
    std::string line;
    int k = 1;
    for (const std::uint8_t width : widths) {
        const std::string field = ExtractField(k++, text, '(', ')');
        line += ' ';
        // Blanks go before the value, so columns align right: "12.5" in width 10 gets six. A
        // longer value is kept whole and shifts the rest of the line.
        line += Blanks(width, field);
        line += field;
    }
    return line;
}

int CheckAbnormalSituations(const std::string& replyBytes, const StatusTables& tables,
                            std::vector<std::string>& list) {
    const std::string text = ReplyText(replyBytes);
    auto field = [&text](int k) { return ExtractField(k, text, '(', ')'); };

    const std::string system = field(12);
    if (system == "00") return 0;

    const std::string date = field(7);
    const std::size_t before = list.size();
    // Code 80 adds no line of its own, but the flags below are still checked: 80 with only field 8
    // at "1" gives one line and a return of 1.
    if (system != "80")
        list.push_back(SituationLine(date, StatusText(tables.SystemStatusList, system)));
    if (field(8) == "1") list.push_back(SituationLine(date, "Канал измерения объема 1 неисправен"));
    if (field(9) == "1") list.push_back(SituationLine(date, "Канал измерения объема 2 неисправен"));
    if (const std::string pressure = field(10); pressure == "1")
        list.push_back(SituationLine(date, StatusText(tables.PressureStatusList, pressure)));
    if (const std::string temperature = field(11); temperature == "1")
        list.push_back(SituationLine(date, StatusText(tables.TemperatureStatusList, temperature)));
    return static_cast<int>(list.size() - before);
}

std::vector<std::string> AbnormalReportOpening(int serialNumber, const std::string& rangeFrom,
                                               const std::string& rangeTo) {
    std::vector<std::string> lines;
    lines.push_back("Счётчик ТРВ4, №" + SerialText(serialNumber) + ".");
    lines.push_back("Нештатные ситуации из месячного почасового архива.");
    if (!rangeFrom.empty() || !rangeTo.empty())
        lines.push_back("Период с " + rangeFrom + " по " + rangeTo + ".");
    else
        lines.push_back("Все записи архива.");
    lines.push_back(SituationLine("Дата", "Нештатная ситуация "));
    return lines;
}

std::string NoAbnormalSituationsLine() {
    return "\rЗа данный период нештатных ситуаций нет!\r";
}

}  // namespace trv4
