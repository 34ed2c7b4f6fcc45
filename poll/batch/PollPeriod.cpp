#include "poll/batch/PollPeriod.h"

#include <cstdio>
#include <string_view>

#include "platform/LocalTime.h"

namespace trv4::poll {
namespace {

std::string Operand(const std::tm& tm, int hour, int minute) {
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d,%02d:%02d:00", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, hour, minute);
    return text;
}

std::tm LocalAt(std::chrono::system_clock::time_point when) {
    return LocalTm(std::chrono::system_clock::to_time_t(when));
}

// "YYYY-MM-DD hh:mm:ss" with digits where digits belong.
bool IsTimeKey(const std::string& key) {
    constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd";
    if (key.size() != shape.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const bool digit = key[i] >= '0' && key[i] <= '9';
        if (shape[i] == 'd' ? !digit : key[i] != shape[i]) return false;
    }
    return true;
}

}  // namespace

ArchivePeriod PeriodToRead(const std::optional<std::string>& newestKey,
                           std::optional<int> firstDays,
                           std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const std::string to = Operand(LocalAt(now + hours(24)), 23, 59);
    if (newestKey && IsTimeKey(*newestKey))
        return {newestKey->substr(0, 10) + "," + newestKey->substr(11, 5) + ":00", to};
    if (firstDays) {
        const std::tm start = LocalAt(now - hours(24) * *firstDays);
        return {Operand(start, start.tm_hour, start.tm_min), to};
    }
    return {};
}

}  // namespace trv4::poll
