#include "output/ArchiveFileParser.h"

#include <array>
#include <optional>
#include <vector>

#include "protocol/Cp1251.h"
#include "records/ArchiveRecords.h"
#include "records/CaptionTexts.h"
#include "records/IntegerText.h"

namespace trv4 {
namespace {

struct Line {
    std::string_view bytes;  // code page 1251, without its line end
    std::size_t number;      // from 1
    bool ended;              // false: the last line, without its line end
};

// Thrown inside the parser only; ParseArchiveFile turns it into the error it returns.
struct Problem {
    std::size_t line;
    std::string reason;
};

[[noreturn]] void Fail(std::size_t line, std::string reason) {
    throw Problem{line, std::move(reason)};
}

std::string Quoted(std::string_view cp1251) {
    constexpr std::size_t kShown = 60;
    std::string text = Cp1251ToUtf8(cp1251.substr(0, kShown));
    if (cp1251.size() > kShown) text += "…";
    return "«" + text + "»";
}

// Lines ended by CR LF or LF. A last line without its end is kept, marked: the file was cut
// short, which is told when the parser gets there, so a foreign file is told as such first.
std::vector<Line> SplitLines(std::string_view bytes) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
        std::string_view line = bytes.substr(start, end - start);
        const bool ended = end < bytes.size();
        if (ended && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back({line, lines.size() + 1, ended});
        start = end + 1;
    }
    return lines;
}

void RequireEnded(const Line& line) {
    if (!line.ended) Fail(line.number, "файл обрезан: последняя строка не закончена");
}

void CheckText(const Line& line) {
    for (const char c : line.bytes) {
        if (static_cast<unsigned char>(c) < 0x20)
            Fail(line.number, "управляющий символ в строке: это не текст результатов");
    }
}

bool StartsEnds(std::string_view text, std::string_view start, std::string_view end) {
    return text.size() >= start.size() + end.size() && text.starts_with(start) &&
           text.ends_with(end);
}

int SerialNumberLine(const Line& line) {
    CheckText(line);
    const std::string text = Cp1251ToUtf8(line.bytes);
    constexpr std::string_view kStart = "Счётчик ТРВ4, №";
    std::optional<std::int32_t> serial;
    if (StartsEnds(text, kStart, "."))
        serial = ParseInt32(
            std::string_view(text).substr(kStart.size(), text.size() - kStart.size() - 1));
    if (!serial)
        Fail(line.number,
             "это не файл результатов ТРВ-4: первая строка должна быть «Счётчик ТРВ4, №…», а не " +
                 Quoted(line.bytes));
    RequireEnded(line);
    return *serial;
}

int ArchiveNameLine(const Line& line) {
    CheckText(line);
    std::string text = Cp1251ToUtf8(line.bytes);
    if (text.ends_with('.')) text.pop_back();
    for (std::size_t i = 0; i < kArchiveNames.size(); ++i) {
        if (text != kArchiveNames[i]) continue;
        RequireEnded(line);
        return static_cast<int>(i);
    }
    if (text == "Текущие данные") Fail(line.number, "это файл текущих данных, а не архива");
    if (text == "Нештатные ситуации из месячного почасового архива")
        Fail(line.number, "это отчёт о нештатных ситуациях, а не листинг архива");
    Fail(line.number, "неизвестный архив " + Quoted(line.bytes));
}

void PeriodLine(const Line& line) {
    CheckText(line);
    const std::string text = Cp1251ToUtf8(line.bytes);
    if (text == "Все записи архива." ||
        (StartsEnds(text, "Период с ", ".") && text.find(" по ") != std::string::npos)) {
        RequireEnded(line);
        return;
    }
    Fail(line.number,
         "ожидалась строка периода («Период с … по …» или «Все записи архива.»), а не " +
             Quoted(line.bytes));
}

// Cuts a column line into its fields by the width table, as FormatArchiveLine aligned them:
// one blank, then the field right-aligned to its width, or whole and longer. Code page 1251
// holds one byte a character, so widths count bytes here. Exact as long as a field that is
// longer than its width holds no blank.
std::vector<std::string> ColumnFields(const Line& line, std::span<const std::uint8_t> widths) {
    RequireEnded(line);
    CheckText(line);
    const std::string_view text = line.bytes;
    std::vector<std::string> fields;
    fields.reserve(widths.size());
    std::size_t at = 0;
    for (std::size_t k = 0; k < widths.size(); ++k) {
        const std::size_t column = k + 1;
        const std::size_t width = widths[k];
        if (at >= text.size() || text.size() - at < 1 + width)
            Fail(line.number, "строка короче колонок архива: обрывается в колонке " +
                                  std::to_string(column) + " из " + std::to_string(widths.size()));
        if (text[at] != ' ')
            Fail(line.number, "перед колонкой " + std::to_string(column) + " нет пробела");
        ++at;
        std::string_view field;
        if (text[at] == ' ') {
            // Shorter than its width: right-aligned within it.
            field = text.substr(at, width);
            field.remove_prefix(std::min(field.find_first_not_of(' '), field.size()));
            at += width;
        } else {
            // As long as its width or longer: whole, up to the blank before the next column.
            const std::size_t end = std::min(text.find(' ', at), text.size());
            if (end - at < width)
                Fail(line.number,
                     "колонка " + std::to_string(column) +
                         " не выровнена по правому краю: " + Quoted(text.substr(at, end - at)));
            field = text.substr(at, end - at);
            at = end;
        }
        fields.push_back(Cp1251ToUtf8(field));
    }
    if (at != text.size())
        Fail(line.number, "лишний текст после колонки " + std::to_string(widths.size()) + ": " +
                              Quoted(text.substr(at)));
    return fields;
}

enum class Closing { Finished, Stopped, ReadingDate, None };

Closing ClosingLine(const Line& line) {
    const std::string text = Cp1251ToUtf8(line.bytes);
    if (StartsEnds(text, "Архив прочитан (", ").") ||
        StartsEnds(text, "Архив прочитан (", "). Записей нет."))
        return Closing::Finished;
    if (StartsEnds(text, "Чтение прервано (", ").")) return Closing::Stopped;
    if (StartsEnds(text, "Дата считывания: ", ".")) return Closing::ReadingDate;
    return Closing::None;
}

ArchiveFile Parse(std::string_view bytes) {
    if (bytes.empty()) Fail(1, "файл пуст");
    const std::vector<Line> lines = SplitLines(bytes);
    const auto lineOrCut = [&lines](std::size_t index, const char* expected) -> const Line& {
        if (index >= lines.size())
            Fail(index + 1, std::string("файл обрезан: ожидалась ") + expected);
        return lines[index];
    };

    ArchiveFile file;
    file.serialNumber = SerialNumberLine(lines[0]);
    file.table.archive = ArchiveNameLine(lineOrCut(1, "строка с названием архива"));
    PeriodLine(lineOrCut(2, "строка периода"));

    // The column lines begin with the blank before their first column; the closing lines
    // begin with a letter.
    const std::vector<std::uint8_t>& widths = ArchiveColumnWidths(file.table.archive);
    std::size_t i = 3;
    for (std::size_t columnLine = 0; i < lines.size() && lines[i].bytes.starts_with(' ');
         ++i, ++columnLine) {
        std::vector<std::string> fields = ColumnFields(lines[i], widths);
        if (columnLine == 0)
            file.table.names = std::move(fields);
        else if (columnLine == 1)
            file.table.units = std::move(fields);
        else
            file.table.records.push_back(std::move(fields));
    }
    for (;; ++i) {
        const Line& line = lineOrCut(i, "завершающая строка «Дата считывания: …»");
        RequireEnded(line);
        CheckText(line);
        const Closing closing = ClosingLine(line);
        if (closing == Closing::None)
            Fail(line.number, "неожиданная строка " + Quoted(line.bytes) +
                                  ": ожидалась строка архива или завершающая строка");
        if (closing == Closing::ReadingDate) break;
    }
    if (i + 1 < lines.size())
        Fail(i + 2, "лишняя строка после «Дата считывания: …»: " + Quoted(lines[i + 1].bytes));
    return file;
}

}  // namespace

std::string ArchiveFileError::Text() const {
    return "Файл «" + fileName + "», строка " + std::to_string(line) + ": " + reason + ".";
}

ArchiveFileResult ParseArchiveFile(std::string_view bytes, std::string_view fileName) {
    try {
        return Parse(bytes);
    } catch (Problem& problem) {
        return ArchiveFileError{std::string(fileName), problem.line, std::move(problem.reason)};
    }
}

}  // namespace trv4
