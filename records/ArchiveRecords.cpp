/*
 * Turns raw reply bytes into fields, aligned listing lines and the lines of the
 * abnormal-situations report. Both ways to a field, ReplyField and ReplyFields, pass through
 * ReplyText, which cuts and converts the bytes before any bracket is looked for.
 * CheckAbnormalSituations leaves the judging to AbnormalSituationTexts and adds only the date
 * column, with the layout that the report's heading line also uses.
 */
#include "records/ArchiveRecords.h"

#include <algorithm>
#include <string_view>

#include "protocol/Cp1251.h"
#include "protocol/Frames.h"
#include "records/ArchiveTable.h"
#include "records/IntegerText.h"

namespace trv4 {

const std::vector<std::uint8_t> HourlyColumnWidths = {10, 10, 7, 8, 8, 6, 19, 3, 3, 3, 3, 4};
const std::vector<std::uint8_t> DailyColumnWidths = {10, 10, 7, 8, 8, 6, 19};
const std::vector<std::uint8_t> ChangesColumnWidths = {3, 10, 8, 9, 19, 5, 5};

// Starting from a std::string makes each + join text; a char plus a literal would be pointer
// arithmetic.
const std::string ArchiveEndBlock = std::string(1, STX) + "(CRC Ok)" + ETX + "T";

namespace {

constexpr std::size_t kMaxReplyLength = 1024;
constexpr std::size_t kDateColumnWidth = 19;

// The reply as the readers see it: up to its first zero byte, readable.
std::string ReplyText(const std::string& replyBytes) {
    std::string_view bytes(replyBytes);
    // Without a zero byte find gives npos and the limit of 1024 applies; substr accepts a count
    // beyond the end, so shorter replies pass whole.
    bytes = bytes.substr(0, std::min(bytes.find('\0'), kMaxReplyLength));
    return FrameToText(bytes);
}

// Widths count characters, so Cyrillic names from the meter line up with ASCII values.
std::string Blanks(std::size_t width, std::string_view text) {
    const std::size_t length = Utf8Length(text);
    // The comparison comes first because the unsigned subtraction would wrap for a text longer
    // than its column.
    return std::string(length < width ? width - length : 0, ' ');
}

std::string SituationLine(const std::string& date, const std::string& text) {
    return date + Blanks(kDateColumnWidth, date) + " " + text;
}

}  // namespace

std::string ReplyField(const std::string& replyBytes, int k) {
    return ExtractField(k, ReplyText(replyBytes), '(', ')');
}

const std::vector<std::uint8_t>& ArchiveColumnWidths(int archive) {
    switch (archive) {
        case 0:
            return HourlyColumnWidths;
        case 3:
            return ChangesColumnWidths;
        // Daily and monthly records share one layout; any other number lands here too.
        default:
            return DailyColumnWidths;
    }
}

std::string FormatArchiveLine(const std::string& replyBytes, std::span<const std::uint8_t> widths) {
    return AlignedArchiveLine(ReplyFields(replyBytes, widths.size()), widths);
}

std::string AlignedArchiveLine(const std::vector<std::string>& fields,
                               std::span<const std::uint8_t> widths) {
    // A named empty string lets the reference below bind to either choice without copying a field.
    static const std::string kMissing;
    std::string line;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const std::string& field = i < fields.size() ? fields[i] : kMissing;
        line += ' ';
        // Width 7 and the field "1.250" give the separating blank, two more blanks, then the text.
        line += Blanks(widths[i], field);
        line += field;
    }
    return line;
}

std::vector<std::string> ReplyFields(const std::string& replyBytes, std::size_t count) {
    // Converted once for all the fields, where repeated ReplyField calls would convert the reply
    // each time.
    const std::string text = ReplyText(replyBytes);
    std::vector<std::string> fields;
    fields.reserve(count);
    for (std::size_t k = 1; k <= count; ++k)
        fields.push_back(ExtractField(static_cast<std::int32_t>(k), text, '(', ')'));
    return fields;
}

int CheckAbnormalSituations(const std::string& replyBytes, const StatusTables& tables,
                            std::vector<std::string>& list) {
    // The result has twelve entries whatever the reply holds, so fields[6] below exists.
    const std::vector<std::string> fields = ReplyFields(replyBytes, 12);
    const std::vector<std::string> texts = AbnormalSituationTexts(fields, tables);
    for (const std::string& text : texts) list.push_back(SituationLine(fields[6], text));
    return static_cast<int>(texts.size());
}

std::vector<std::string> AbnormalReportOpening(int serialNumber, const std::string& rangeFrom,
                                               const std::string& rangeTo) {
    std::vector<std::string> lines;
    lines.push_back("Счётчик ТРВ4, №" + SerialText(serialNumber) + ".");
    lines.push_back("Нештатные ситуации из месячного почасового архива.");
    // One given bound is enough for the period line; the other then prints as nothing.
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
