/*
 * Makes up archive contents in the meter's field layout from a seed. GenerateArchive builds a
 * whole archive whose last record lies at or shortly before the given time, and NextRecord
 * continues one from its newest record. Both take their random values from a Draw seeded by their
 * arguments, so a repeated call gives the same data, and adding or moving a draw changes the
 * values after it. Volumes are summed as whole thousandths in a Measure and become text only in
 * Fixed, which keeps rounding errors out of the running totals.
 */
#include "sim/ArchiveGenerator.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace trv4::sim {

namespace {

using namespace std::chrono;

// Civil date-times are kept as sys_seconds without any time zone: only their text matters.
sys_seconds ParseDateTime(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d,%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6) {
        throw std::invalid_argument("date-time not in the form YYYY-MM-DD,hh:mm:ss: " + text);
    }
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                              day{static_cast<unsigned>(d)}};
    // year_month_day accepts an impossible date such as 2023-02-30 without complaint, so it must
    // be asked before the conversion to days.
    if (!date.ok()) throw std::invalid_argument("no such date: " + text);
    return sys_days{date} + hours{h} + minutes{mi} + seconds{s};
}

std::string FormatDateTime(sys_seconds t) {
    // floor rounds down for times before 1970 too, so the time of day is not negative.
    const auto dayStart = floor<days>(t);
    const year_month_day date{dayStart};
    const hh_mm_ss time{t - dayStart};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u,%02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

// Fixed-point text without the C locale's help, so a process locale cannot put commas in.
std::string Fixed(long long scaled, int decimals) {
    // With scaled -1205 and 2 decimals, unit is 100, the remainder "5" is padded to "05", and the
    // result is "-12.05". The sign is handled apart because -5 / 100 is 0 and would lose the minus
    // of "-0.05".
    long long unit = 1;
    for (int i = 0; i < decimals; ++i) unit *= 10;
    const bool negative = scaled < 0;
    const long long magnitude = negative ? -scaled : scaled;
    std::string fraction = std::to_string(magnitude % unit);
    // decimals must be at least 1: with 0 the remainder still has one digit, and the unsigned
    // padding count would wrap.
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    return (negative ? "-" : "") + std::to_string(magnitude / unit) + "." + fraction;
}

// Draws from the generator by plain arithmetic: the standard distributions may differ between
// libraries, this does not.
class Draw {
public:
    explicit Draw(std::uint32_t seed) : engine_(seed) {}
    long long Between(long long low, long long high) {
        // Both ends are included: Between(0, 6) takes the remainder by 7. low must not exceed
        // high, and the number of values must fit 32 bits.
        return low + static_cast<long long>(engine_() % static_cast<std::uint32_t>(high - low + 1));
    }
    // The engine gives 0 to 2^32 - 1, so a share of 0 is never met and a share of 1 always is. One
    // value is used up either way.
    bool Chance(double share) { return static_cast<double>(engine_()) < share * 4294967296.0; }

private:
    std::mt19937 engine_;
};

std::vector<std::string> Cp1251All(std::initializer_list<const char*> texts) {
    std::vector<std::string> out;
    for (const char* text : texts) out.push_back(ToCp1251(text));
    return out;
}

struct Measure {
    long long workMilli = 0;      // Vb, m3 * 1000
    long long standardMilli = 0;  // Vn, m3 * 1000
};

// Fields 1..6 of the hourly, daily and monthly records: number, Vb, Vn, p, T, K.
std::vector<std::string> VolumeFields(std::size_t number, Measure& total, long long hours,
                                      Draw& draw) {
    // The rate is drawn per hour, 0.2 to 12 m3, and scaled up to the period.
    const long long flowMilli = draw.Between(200, 12000) * hours;  // m3 * 1000 in the period
    const long long pressure = draw.Between(10150, 35000);         // kPa * 100
    const long long temperature = draw.Between(-2500, 3500);       // degC * 100
    // Dividing by 10 leaves thousandths, a factor from 0.950 to 3.400; the text gets its fourth
    // decimal back through k * 10.
    const long long k = draw.Between(9500, 34000) / 10;            // factor * 1000
    // The caller's totals move on before the fields are written, so the record shows the volumes
    // at the end of its period.
    total.workMilli += flowMilli;
    // Multiplying first keeps the thousandths: 5000 with k 1200 gives 6000, so 5 m3 become 6 m3.
    total.standardMilli += flowMilli * k / 1000;
    return {std::to_string(number), Fixed(total.workMilli, 3), Fixed(total.standardMilli, 3),
            Fixed(pressure, 2),     Fixed(temperature, 2),     Fixed(k * 10, 4)};
}

const char* const kSystemFaults[] = {"80", "81", "82", "83", "84", "85", "86"};

}  // namespace

std::string ToCp1251(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        char32_t code = lead;
        std::size_t length = 1;
        // Tested from the longest form down, because a four-byte lead also passes the lower
        // limits.
        if (lead >= 0xF0) {
            length = 4;
            code = lead & 0x07u;
        } else if (lead >= 0xE0) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xC0) {
            length = 2;
            code = lead & 0x1Fu;
        }
        // A character cut off at the end of the text is dropped.
        if (i + length > utf8.size()) break;
        for (std::size_t k = 1; k < length; ++k) {
            // Each following byte adds six bits: D0 90 gives 0x10, then 0x410, the Cyrillic
            // capital A, which is written below as C0.
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        }
        i += length;
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code >= 0x410 && code <= 0x44F) {
            // The letters from 0x410 to 0x44F stand in the same unbroken order in both encodings,
            // so one offset serves them all; the two forms of Ё lie outside that run.
            out += static_cast<char>(code - 0x410 + 0xC0);
        } else if (code == 0x401) {
            out += '\xA8';
        } else if (code == 0x451) {
            out += '\xB8';
        } else if (code == 0x2116) {
            out += '\xB9';
        } else if (code == 0xB0) {
            out += '\xB0';
        } else {
            // One question mark replaces the whole character, however many bytes it had.
            out += '?';
        }
    }
    return out;
}

ArchiveData GenerateArchive(int archive, std::size_t records, std::uint32_t seed,
                            double abnormalShare, const std::string& newest) {
    if (archive < 0 || archive > 3) throw std::out_of_range("archive number must be 0..3");
    // Gives each archive its own random sequence: seed 1 leads to 4, 5, 6 and 7 for archives 0 to
    // 3.
    Draw draw(seed * 4u + static_cast<std::uint32_t>(archive));
    // Minutes and seconds are cut off, so hourly records fall on full hours.
    const sys_seconds end = floor<hours>(ParseDateTime(newest));
    ArchiveData data;
    Measure total{draw.Between(1000000, 90000000), 0};
    // The standard volume starts at 1.1 times the working volume, then grows by each record's own
    // factor.
    total.standardMilli = total.workMilli * 11 / 10;

    switch (archive) {
        case 0:
            data.header = Cp1251All(
                {"№", "Vр", "Vс", "P", "T", "K", "Дата", "К1", "К2", "СтP", "СтT", "Сис"});
            data.units = Cp1251All({"", "м3", "м3", "кПа", "°C", "", "", "", "", "", "", ""});
            for (std::size_t i = 0; i < records; ++i) {
                auto record = VolumeFields(i + 1, total, 1, draw);
                // The last record gets end itself, and each earlier one lies an hour further back.
                record.push_back(FormatDateTime(end - hours{records - 1 - i}));
                std::vector<std::string> status{"0", "0", "0", "0", "00"};
                if (draw.Chance(abnormalShare)) {
                    status[4] = kSystemFaults[draw.Between(0, 6)];
                    bool any = false;
                    for (int k = 0; k < 4; ++k) {
                        if (draw.Chance(0.4)) {
                            status[static_cast<std::size_t>(k)] = "1";
                            any = true;
                        }
                    }
                    // "80" only says that something is wrong: name at least one cause.
                    if (status[4] == "80" && !any)
                        status[static_cast<std::size_t>(draw.Between(0, 3))] = "1";
                }
                record.insert(record.end(), status.begin(), status.end());
                data.records.push_back(std::move(record));
            }
            break;
        case 1:
        case 2: {
            data.header = Cp1251All({"№", "Vр", "Vс", "P", "T", "K", "Дата"});
            data.units = Cp1251All({"", "м3", "м3", "кПа", "°C", "", ""});
            const sys_days lastDay = floor<days>(end);
            const year_month lastMonth{year_month_day{lastDay}.year(),
                                       year_month_day{lastDay}.month()};
            for (std::size_t i = 0; i < records; ++i) {
                // Counts down to 0, so the last record gets the newest day or month.
                const auto back = static_cast<int>(records - 1 - i);
                sys_days stamp = lastDay - days{back};
                long long periodHours = 24;
                if (archive == 2) {
                    // Calendar months are subtracted and the first day taken, so January minus one
                    // is 1 December of the year before; fixed steps of days would drift.
                    stamp = sys_days{(lastMonth - months{back}) / 1};
                    // Every month counts as 30 days for the volume alone; the date stamps keep the
                    // real calendar.
                    periodHours = 24 * 30;
                }
                auto record = VolumeFields(i + 1, total, periodHours, draw);
                record.push_back(FormatDateTime(sys_seconds{stamp}));
                data.records.push_back(std::move(record));
            }
            break;
        }
        case 3: {
            data.header = Cp1251All({"№", "Адрес", "Было", "Стало", "Дата", "Код", "Кто"});
            data.units = Cp1251All({"", "", "", "", "", "", ""});
            static const char* const kParameters[] = {"1:400.0", "6:310.0", "7:310.0",
                                                      "4:150.0", "6:212.0", "5:311.0"};
            std::vector<sys_seconds> stamps;
            sys_seconds t = end - minutes{draw.Between(5, 55)};
            for (std::size_t i = 0; i < records; ++i) {
                stamps.push_back(t + seconds{draw.Between(0, 59)});
                // Steps back at least an hour, more than the up to 59 seconds added above, so no
                // two stamps coincide or change places.
                t -= minutes{draw.Between(60, 60 * 240)};
            }
            // The stamps were made newest first and are taken from the far end, so record 1 is the
            // oldest.
            for (std::size_t i = 0; i < records; ++i) {
                const long long before = draw.Between(0, 99999);
                data.records.push_back(
                    {std::to_string(i + 1), kParameters[draw.Between(0, 5)], Fixed(before, 2),
                     Fixed(before + draw.Between(-500, 500), 2),
                     FormatDateTime(stamps[records - 1 - i]), std::to_string(draw.Between(1, 9)),
                     draw.Chance(0.5) ? "1" : "2"});
            }
            break;
        }
    }
    return data;
}

std::vector<std::string> NextRecord(int archive, const ArchiveData& data, std::uint32_t seed,
                                    double abnormalShare, const std::string& newest) {
    if (archive < 0 || archive > 3) throw std::out_of_range("archive number must be 0..3");
    // With nothing to continue, a one-record archive supplies the first record; only here does
    // newest matter, since later dates follow from the last record.
    if (data.records.empty()) {
        ArchiveData first = GenerateArchive(archive, 1, seed, abnormalShare, newest);
        return first.records.front();
    }
    const std::vector<std::string>& last = data.records.back();
    const std::size_t dateField = archive == 3 ? 4 : 6;
    // The number and value fields read below stand before the date, so this check covers them too.
    if (last.size() <= dateField) throw std::invalid_argument("the newest record has no date");
    // The record count is part of the seed, so once a record has been appended the next call draws
    // afresh instead of repeating it.
    Draw draw(seed * 4u + static_cast<std::uint32_t>(archive) +
              static_cast<std::uint32_t>(data.records.size()) * 7919u);
    const sys_seconds then = ParseDateTime(last[dateField]);
    const long long number = std::atoll(last[0].c_str()) + 1;

    if (archive == 3) {
        // The address, code and last field are carried over from the previous change.
        std::vector<std::string> record = last;
        record[0] = std::to_string(number);
        record[4] = FormatDateTime(then + minutes{draw.Between(60, 60 * 240)} +
                                   seconds{draw.Between(0, 59)});
        // The old value of this change is the new value of the one before, so the changes form a
        // chain.
        record[2] = last[3];
        record[3] = Fixed(draw.Between(0, 99999), 2);
        return record;
    }

    sys_seconds next = then + hours{1};
    long long periodHours = 1;
    if (archive == 1) {
        next = then + days{1};
        periodHours = 24;
    } else if (archive == 2) {
        const year_month_day date{floor<days>(then)};
        // Goes to the first day of the next month whatever its length: 2024-12-01 is followed by
        // 2025-01-01.
        next = sys_seconds{sys_days{(year_month{date.year(), date.month()} + months{1}) / 1}};
        periodHours = 24 * 30;
    }
    // The totals go on from the newest record's (fixed-point texts with three decimals).
    const auto milli = [](const std::string& text) {
        const std::size_t dot = text.find('.');
        const std::string whole = text.substr(0, dot);
        std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
        // Pads or cuts to three digits: "12.5" becomes 12 and "500", so 12500; "7" without a point
        // gives 7000.
        fraction.resize(3, '0');
        return std::atoll(whole.c_str()) * 1000 + std::atoll(fraction.c_str());
    };
    // Starts from the last record's volumes, to which VolumeFields adds one period.
    Measure total{milli(last[1]), milli(last[2])};
    auto record = VolumeFields(static_cast<std::size_t>(number), total, periodHours, draw);
    record.push_back(FormatDateTime(next));
    if (archive == 0) {
        std::vector<std::string> status{"0", "0", "0", "0", "00"};
        if (draw.Chance(abnormalShare)) {
            status[4] = kSystemFaults[draw.Between(0, 6)];
            // One channel or sensor is marked whatever the code, so "80" comes with a cause here
            // as well.
            status[static_cast<std::size_t>(draw.Between(0, 3))] = "1";
        }
        record.insert(record.end(), status.begin(), status.end());
    }
    return record;
}

}  // namespace trv4::sim
