#include "records/ArchiveSeries.h"

#include <charconv>
#include <chrono>
#include <cmath>

namespace trv4 {
namespace {

// Does not check bounds: the caller makes sure that at + count lies within the text. Signs and
// blanks are refused like any other non-digit.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

struct Reading {
    double value;
    std::int64_t time;
};

}  // namespace

bool IsChartableArchive(int archive) {
    return archive >= 0 && archive <= 2;
}

std::optional<std::int64_t> ParseRecordDateTime(std::string_view text) {
    // YYYY-MM-DD,hh:mm:ss
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ',' ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const auto y = Digits(text, 0, 4), mo = Digits(text, 5, 2), d = Digits(text, 8, 2);
    const auto h = Digits(text, 11, 2), mi = Digits(text, 14, 2), s = Digits(text, 17, 2);
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                              day{static_cast<unsigned>(*d)}};
    // Six groups of digits can still name no real day, such as 2023-02-30.
    if (!date.ok()) return std::nullopt;
    const seconds since =
        sys_days{date}.time_since_epoch() + hours{*h} + minutes{*mi} + seconds{*s};
    return since.count();
}

std::optional<double> ParseRecordNumber(std::string_view text) {
    // from_chars, unlike strtod, ignores the process locale.
    double value = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // Reaching the end of the text rules out trailing characters and exponents ("12.5x", "1e5");
    // the finite test is needed because from_chars also accepts "inf" and "nan".
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

ArchiveSeries ArchiveSeriesOf(const ArchiveTable& table, const StatusTables& tables) {
    ArchiveSeries series;
    const auto add = [&series](ArchiveQuantity quantity, std::int64_t time, double value,
                               std::size_t record) {
        series.points[static_cast<std::size_t>(quantity)].push_back({time, value, record});
    };
    series.recordTimes.reserve(table.records.size());

    std::optional<Reading> previousWork, previousStandard;
    std::optional<double> firstWork, firstStandard;
    for (std::size_t i = 0; i < table.records.size(); ++i) {
        const std::vector<std::string>& fields = table.records[i];
        const auto field = [&fields](std::size_t k) -> std::string_view {
            return k <= fields.size() ? std::string_view(fields[k - 1]) : std::string_view();
        };
        if (table.archive == kHourlyArchive && !AbnormalSituationTexts(fields, tables).empty())
            series.abnormalRecords.push_back(i);

        const std::optional<std::int64_t> time = ParseRecordDateTime(field(kDateTimeField));
        series.recordTimes.push_back(time);
        if (!time) continue;

        if (const auto work = ParseRecordNumber(field(kWorkVolumeField))) {
            if (!firstWork) firstWork = *work;
            add(ArchiveQuantity::WorkTotal, *time, *work - *firstWork, i);
            if (previousWork) {
                add(ArchiveQuantity::WorkIncrease, *time, *work - previousWork->value, i);
                // Per hour of the time that passed, so that gaps and daily or monthly records
                // give the same unit.
                if (const std::int64_t passed = *time - previousWork->time; passed > 0) {
                    add(ArchiveQuantity::Flow, *time,
                        (*work - previousWork->value) * 3600.0 / static_cast<double>(passed), i);
                }
            }
            previousWork = Reading{*work, *time};
        }
        if (const auto standard = ParseRecordNumber(field(kStandardVolumeField))) {
            if (!firstStandard) firstStandard = *standard;
            add(ArchiveQuantity::StandardTotal, *time, *standard - *firstStandard, i);
            if (previousStandard)
                add(ArchiveQuantity::StandardIncrease, *time, *standard - previousStandard->value,
                    i);
            previousStandard = Reading{*standard, *time};
        }
        if (const auto pressure = ParseRecordNumber(field(kPressureField)))
            add(ArchiveQuantity::Pressure, *time, *pressure, i);
        if (const auto temperature = ParseRecordNumber(field(kTemperatureField)))
            add(ArchiveQuantity::Temperature, *time, *temperature, i);
    }
    return series;
}

}  // namespace trv4
