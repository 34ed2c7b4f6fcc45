#pragma once

#include <QtGlobal>
#include <cstdint>
#include <limits>

namespace trv4 {

// The chart's time axis writes local time, while a record's date and time is the meter's civil
// time (seconds as ArchivePoint::time, counted as if UTC). These place one on the other and pick
// round ticks. Pure apart from the time zone, which they read from the system.

// The moment (milliseconds since the epoch) at which local time shows the given civil time.
qint64 LocalMsecs(std::int64_t civilSeconds);

// LocalMsecs for many records: the time zone's offset is looked up once a day, and for each
// record only on a day on which it changes (summer time).
class LocalTimes {
public:
    qint64 Msecs(std::int64_t civilSeconds);

private:
    std::int64_t day_ = std::numeric_limits<std::int64_t>::min();
    bool steady_ = false;
    qint64 offset_ = 0;
};

struct TimeScale {
    std::int64_t from, to;  // civil seconds
    int ticks;
    bool operator==(const TimeScale&) const = default;
};

// The time axis from and to whole units, divided into 4 to 8 steps of whole units, so that its
// ticks fall on round times: it grows by whole units until the steps come out even.
TimeScale RoundTimeScale(std::int64_t first, std::int64_t last, std::int64_t unit);

}  // namespace trv4
