#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "records/ArchiveKinds.h"
#include "records/ArchiveTable.h"
#include "records/StatusTables.h"

namespace trv4 {

// What a chart of the hourly, daily or monthly archive can show, per record.
enum class ArchiveQuantity {
    WorkIncrease,      // Vр (field 2) since the previous record, m3
    StandardIncrease,  // Vс (field 3) since the previous record, m3
    WorkTotal,         // Vр since the first record, m3
    StandardTotal,     // Vс since the first record, m3
    Pressure,          // P (field 4), kPa
    Temperature,       // T (field 5), °C
    Flow,              // increase of Vр per hour since the previous record, m3/h
};
inline constexpr std::size_t kArchiveQuantityCount = 7;

struct ArchivePoint {
    std::int64_t time;  // the record's date-time (field 7) as seconds since 1970-01-01,
                        // taken as it stands, without a time zone
    double value;
    std::size_t record;  // index into ArchiveTable::records
};

// The values of an archive as series, in record order. A record without a valid date-time or
// with a field that is not a number gives no point in the series that need it. The increases
// and the flow start at the second usable record; the flow also needs the time to move forward.
struct ArchiveSeries {
    std::array<std::vector<ArchivePoint>, kArchiveQuantityCount> points;
    // Records of the hourly archive that report an abnormal situation (AbnormalSituationTexts).
    std::vector<std::size_t> abnormalRecords;
    // Per record, its date-time as in ArchivePoint::time, when valid.
    std::vector<std::optional<std::int64_t>> recordTimes;

    const std::vector<ArchivePoint>& Of(ArchiveQuantity quantity) const {
        return points[static_cast<std::size_t>(quantity)];
    }
};

// Field positions of the hourly, daily and monthly records (from 1).
inline constexpr std::size_t kWorkVolumeField = 2;
inline constexpr std::size_t kStandardVolumeField = 3;
inline constexpr std::size_t kPressureField = 4;
inline constexpr std::size_t kTemperatureField = 5;
inline constexpr std::size_t kDateTimeField = RecordTimeField(kHourlyArchive) + 1;

// Whether the chart can show the archive: hourly, daily or monthly.
bool IsChartableArchive(int archive);

ArchiveSeries ArchiveSeriesOf(const ArchiveTable& table, const StatusTables& tables);

// "YYYY-MM-DD,hh:mm:ss" as seconds since 1970-01-01 (no time zone); nothing when it is not a
// valid date and time in that form.
std::optional<std::int64_t> ParseRecordDateTime(std::string_view text);
// A decimal number as the meter writes it ("-12.50"); nothing for anything else.
std::optional<double> ParseRecordNumber(std::string_view text);

}  // namespace trv4
