#include "protocol/ExchangeLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "protocol/Cp1251.h"
#include "protocol/Frames.h"

namespace trv4 {

namespace {

std::tm LocalTime(std::chrono::system_clock::time_point when, int& milliseconds) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(when);
    milliseconds =
        static_cast<int>(duration_cast<std::chrono::milliseconds>(when - seconds).count());
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace

std::string LogTimeStamp(std::chrono::system_clock::time_point when) {
    int ms = 0;
    const std::tm tm = LocalTime(when, ms);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d ", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return text;
}

std::string LogDateStamp(std::chrono::system_clock::time_point when) {
    int ms = 0;
    const std::tm tm = LocalTime(when, ms);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%04d ", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year + 1900);
    return text;
}

std::string LogListText(std::string_view postedLine, std::chrono::system_clock::time_point when) {
    const std::size_t length =
        std::min({postedLine.find('\0'), postedLine.size(), kMaxLogLineLength});
    return LogTimeStamp(when) + FrameToText(postedLine.substr(0, length));
}

void AppendLogFile(const std::string& path, const std::string& line) {
    const std::string data = Utf8ToCp1251(line) + '\r';
    // O_APPEND: every write lands at the end even while another program writes the file too.
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw std::system_error(errno, std::system_category(),
                                "Не удалось открыть файл журнала " + path);
    }

    // One write call, so a reader never sees half a line from us mixed with another writer's.
    ssize_t written;
    do {
        written = ::write(fd, data.data(), data.size());
    } while (written < 0 && errno == EINTR);
    int error = 0;
    if (written < 0) {
        error = errno;
    } else if (static_cast<std::size_t>(written) != data.size()) {
        error = ENOSPC;
        // A full disk took part of the line: take it back, so that the file keeps whole
        // CR-ended lines, unless another writer has appended behind it meanwhile.
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        struct stat st {};
        if (end >= written && ::fstat(fd, &st) == 0 && st.st_size == end) {
            [[maybe_unused]] const int truncated = ::ftruncate(fd, end - written);
        }
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        throw std::system_error(error, std::system_category(),
                                "Не удалось записать файл журнала " + path);
    }
}

void AppendLogListText(const std::string& path, const std::string& listText) {
    AppendLogFile(path, LogDateStamp(std::chrono::system_clock::now()) + listText);
}

}  // namespace trv4
