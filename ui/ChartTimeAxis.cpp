/*
 * Converts civil seconds to local-time milliseconds and picks round ends for a time axis.
 * LocalMsecs asks Qt for one moment; LocalTimes keeps the last day's offset, so records in time
 * order rarely need that lookup. RoundTimeScale works on civil seconds alone.
 */
#include "ui/ChartTimeAxis.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace trv4 {
namespace {

constexpr std::int64_t kDay = 86400;

std::int64_t DayOf(std::int64_t civilSeconds) {
    // Division truncates toward zero, so times before 1970 need the correction: -1 gives day -1,
    // not 0.
    return civilSeconds / kDay - (civilSeconds % kDay < 0 ? 1 : 0);
}

}  // namespace

qint64 LocalMsecs(std::int64_t civilSeconds) {
    constexpr qint64 kJulianDayOf1970 = 2440588;
    const std::int64_t days = DayOf(civilSeconds);
    const auto secondOfDay = static_cast<int>(civilSeconds - days * kDay);
    const QDateTime local(QDate::fromJulianDay(days + kJulianDayOf1970),
                          QTime::fromMSecsSinceStartOfDay(secondOfDay * 1000));
    return local.toMSecsSinceEpoch();
}

qint64 LocalTimes::Msecs(std::int64_t civilSeconds) {
    const std::int64_t day = DayOf(civilSeconds);
    if (day != day_) {
        day_ = day;
        const qint64 start = LocalMsecs(day * kDay);
        const qint64 end = LocalMsecs(day * kDay + kDay - 1);
        // A clock change within the day makes this span longer or shorter, and one offset no
        // longer fits.
        steady_ = end - start == (kDay - 1) * 1000;
        offset_ = start - day * kDay * 1000;
    }
    return steady_ ? civilSeconds * 1000 + offset_ : LocalMsecs(civilSeconds);
}

TimeScale RoundTimeScale(std::int64_t first, std::int64_t last, std::int64_t unit) {
    const auto floorTo = [unit](std::int64_t t) { return (t / unit - (t % unit < 0)) * unit; };
    const std::int64_t from = floorTo(first);
    std::int64_t to = floorTo(last) + (last % unit != 0 ? unit : 0);
    // Hours 1 to 10 span 9 units, which no step count divides; growing to 11 gives 5 steps, 6
    // ticks.
    for (;; to += unit) {
        const std::int64_t units = (to - from) / unit;
        for (std::int64_t steps = 8; steps >= 4 && units >= 4; --steps) {
            if (units % steps == 0) return {from, to, static_cast<int>(steps) + 1};
        }
    }
}

}  // namespace trv4
