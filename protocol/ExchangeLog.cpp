#include "protocol/ExchangeLog.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "platform/AppendFile.h"
#include "platform/LocalTime.h"
#include "protocol/Cp1251.h"
#include "protocol/Frames.h"

namespace trv4 {

namespace {

std::tm LocalTime(std::chrono::system_clock::time_point when, int& milliseconds) {
    using namespace std::chrono;
    // Rounding down rather than towards zero keeps the milliseconds in 0..999 even before the
    // epoch: -0.3 s gives second -1 and 700 ms.
    const auto seconds = floor<std::chrono::seconds>(when);
    milliseconds =
        static_cast<int>(duration_cast<std::chrono::milliseconds>(when - seconds).count());
    return LocalTm(system_clock::to_time_t(seconds));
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
    // A line without a zero byte makes find return npos, which the minimum drops. The limit counts
    // raw bytes, so the markers may make the shown text longer.
    const std::size_t length =
        std::min({postedLine.find('\0'), postedLine.size(), kMaxLogLineLength});
    return LogTimeStamp(when) + FrameToText(postedLine.substr(0, length));
}

void AppendLogFile(const std::string& path, const std::string& line) {
    const std::string data = Utf8ToCp1251(line) + '\r';
    const auto failure = AppendToFile(path, data);
    if (!failure) return;
    throw std::system_error(failure->code,
                            (failure->opening ? "Не удалось открыть файл журнала "
                                              : "Не удалось записать файл журнала ") +
                                path);
}

void AppendLogListText(const std::string& path, const std::string& listText,
                       std::chrono::system_clock::time_point when) {
    AppendLogFile(path, LogDateStamp(when) + listText);
}

}  // namespace trv4
