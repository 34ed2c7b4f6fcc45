#pragma once

// Civil seconds, as the chart's time axis counts them: a date and time as if it were UTC.

#include <QDateTime>
#include <cstdint>

namespace trv4::test {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;

inline std::int64_t Civil(int year, int month, int day, int hour = 0, int minute = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC).toSecsSinceEpoch();
}

}  // namespace trv4::test
