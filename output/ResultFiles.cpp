#include "output/ResultFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "protocol/Cp1251.h"
#include "reading/IntegerText.h"

namespace trv4 {

int SerialNumberOf(const std::string& text) {
    return ParseInt32(text).value_or(0);
}

std::string SerialText(int serialNumber) {
    char text[16];
    std::snprintf(text, sizeof text, "%3.3d", serialNumber);
    return text;
}

const char* KindSuffix(ResultKind kind) {
    switch (kind) {
        case ResultKind::Current:
            return "_curr";
        case ResultKind::Hourly:
            return "_h";
        case ResultKind::Daily:
            return "_d";
        case ResultKind::Monthly:
            return "_m";
        case ResultKind::Changes:
            return "_c";
        case ResultKind::Abnormal:
            return "_ae";
    }
    return "";
}

std::string MakeResultFileName(int serialNumber, ResultKind kind,
                               std::chrono::system_clock::time_point when,
                               const std::string& base) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(base) / "TXT" / ("TRV-4_" + SerialText(serialNumber));
    // One level only; when it cannot be made, writing the file reports why.
    std::error_code ignored;
    fs::create_directory(folder, ignored);

    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "_%02d%02d%02d_%02d%02d%02d", tm.tm_year % 100,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);

    const std::string name = SerialText(serialNumber) + KindSuffix(kind) + stamp + ".txt";
    return (folder / name).string();
}

namespace {

[[noreturn]] void ThrowWriteError(int error, const std::string& path) {
    // what() becomes "<text>: <system's reason>".
    throw std::system_error(error, std::system_category(), "Не удалось записать файл " + path);
}

// A name beside the target that no other writer (thread or process) picks at the same time.
std::string TemporaryNameFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void WriteResultFile(const std::string& path, const std::vector<std::string>& lines) {
    std::string data;
    for (const std::string& line : lines) {
        data += Utf8ToCp1251(line);
        data += "\r\n";
    }

    // Written beside the target and renamed over it: the final name only ever holds a
    // complete file, and an older file survives a failed rewrite.
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = TemporaryNameFor(path);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) ThrowWriteError(errno, path);

    int error = 0;
    if (!WriteAll(fd, data) || ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        ThrowWriteError(error, path);
    }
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
    for (std::size_t row = 0; row < kRows; ++row) {
        const std::string caption = row < captions.size() ? captions[row] : std::string();
        const std::string value = row < values.size() ? values[row] : std::string();
        // Characters, not bytes: the captions are Cyrillic.
        const std::size_t length = Utf8Length(caption);
        const std::string blanks(length < kCaptionWidth ? kCaptionWidth - length : 0, ' ');
        lines.push_back(blanks + caption + " " + value);
    }
    lines.emplace_back();
    lines.push_back("Дата считывания: " + readingDate + ".");
    return lines;
}

}  // namespace trv4
