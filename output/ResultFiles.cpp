/*
 * Names result files, makes their folders and turns text lines into the bytes written.
 * MakeResultFolder has to come before MakeResultFileName, which creates just the meter's folder
 * and needs its parent to exist. The resulting path then goes to one of the two writers, which
 * share the same encoding and differ in how they treat a name already taken. Errors from making
 * folders are dropped along the way.
 */
#include "output/ResultFiles.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "platform/AtomicFile.h"
#include "platform/LocalTime.h"
#include "platform/Utf8Path.h"
#include "protocol/Cp1251.h"
#include "records/IntegerText.h"

namespace trv4 {

const char* KindSuffix(ResultKind kind) {
    // The suffixes in the table are string literals, so data() ends in a zero byte; a view cut
    // from a longer text would not.
    return StoredTextOf(kResultKinds, kind).data();
}

ResultKind ArchiveResultKind(int archive) {
    // Rows without an archive hold nullopt, which equals no int, so current data and abnormal
    // situations are never matched here.
    for (const ResultKindRow& row : kResultKinds)
        if (row.archive == archive) return row.value;
    return ResultKind::Hourly;
}

void MakeResultFolder(const std::string& base) {
    std::error_code ignored;
    std::filesystem::create_directories(PathFromUtf8(base) / kResultFolderName, ignored);
}

std::string MakeResultFileName(int serialNumber, ResultKind kind,
                               std::chrono::system_clock::time_point when,
                               const std::string& base) {
    namespace fs = std::filesystem;
    const fs::path folder =
        PathFromUtf8(base) / kResultFolderName / ("TRV-4_" + SerialText(serialNumber));
    // One level only; when it cannot be made, writing the file reports why.
    std::error_code ignored;
    fs::create_directory(folder, ignored);

    const std::tm tm = LocalTm(std::chrono::system_clock::to_time_t(when));
    char stamp[32];
    // tm_year counts from 1900 and tm_mon from 0: 5 March 2024, 07:08:09 has 124 and 2, giving
    // "_240305_070809".
    std::snprintf(stamp, sizeof stamp, "_%02d%02d%02d_%02d%02d%02d", tm.tm_year % 100,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);

    const std::string name = SerialText(serialNumber) + KindSuffix(kind) + stamp + ".txt";
    return Utf8FromPath(folder / name);
}

namespace {

std::string ResultFileBytes(const std::vector<std::string>& lines) {
    std::string data;
    for (const std::string& line : lines) {
        data += Utf8ToCp1251(line);
        // The last line gets its end too: ParseArchiveFile takes a last line without one as a file
        // cut short.
        data += "\r\n";
    }
    return data;
}

}  // namespace

void WriteResultFile(const std::string& path, const std::vector<std::string>& lines) {
    WriteFileAtomically(path, ResultFileBytes(lines));
}

std::string WriteNewResultFile(const std::string& path, const std::vector<std::string>& lines) {
    return WriteFileUnderNewName(path, ResultFileBytes(lines));
}

std::vector<std::string> CurrentDataLines(int serialNumber,
                                          const std::vector<std::string>& captions,
                                          const std::vector<std::string>& values,
                                          const std::string& readingDate) {
    constexpr std::size_t kRows = 7;
    constexpr std::size_t kCaptionWidth = 24;
    std::vector<std::string> lines;
    lines.push_back("Счётчик ТРВ4, №" + SerialText(serialNumber) + ".");
    lines.push_back("Текущие данные.");
    lines.emplace_back();
    // Always seven rows: missing captions or values leave blanks, extra ones are dropped.
    for (std::size_t row = 0; row < kRows; ++row) {
        const std::string caption = row < captions.size() ? captions[row] : std::string();
        const std::string value = row < values.size() ? values[row] : std::string();
        // Characters, not bytes: the captions are Cyrillic.
        const std::size_t length = Utf8Length(caption);
        // Compared before subtracting, since the unsigned difference would wrap for a long
        // caption. Ten characters get 14 blanks; 24 or more get none.
        const std::string blanks(length < kCaptionWidth ? kCaptionWidth - length : 0, ' ');
        lines.push_back(blanks + caption + " " + value);
    }
    lines.emplace_back();
    lines.push_back("Дата считывания: " + readingDate + ".");
    return lines;
}

}  // namespace trv4
