/*
 * Builds StoredArchive and MeterReading values for store tests. ArchiveOf turns simulator records
 * into stored ones, ChangesAt starts from its result and overwrites number and time, and ReadingOf
 * wraps archives with fixed meter details. The time and number keys of a record are derived from
 * its fields, so code that edits the fields must derive both keys again afterwards.
 */
#pragma once

// Readings as the poller hands them to a store, from the simulated meter's generated archives.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "protocol/Cp1251.h"
#include "sim/SimMeter.h"
#include "store/MeterReading.h"

namespace trv4::test {

// The archive's last count records ending at newest ("YYYY-MM-DD,hh:mm:ss"), from index first.
inline StoredArchive ArchiveOf(int archive, std::size_t count, const std::string& newest,
                               std::size_t first = 0) {
    const sim::ArchiveData data = sim::GenerateArchive(archive, count, 7, 0.3, newest);
    StoredArchive out;
    out.archive = archive;
    for (const auto& name : data.header) out.names.push_back(Cp1251ToUtf8(name));
    for (const auto& unit : data.units) out.units.push_back(Cp1251ToUtf8(unit));
    // count is how many records are generated and first how many of them are skipped: count 5 with
    // first 3 leaves the records at 3 and 4. When first reaches count, the names and units remain
    // but there are no records.
    for (std::size_t i = first; i < data.records.size(); ++i) {
        StoredRecord& record = out.records.emplace_back();
        record.fields = data.records[i];
        record.time = RecordTimeKey(record.fields, archive);
        record.number = RecordNumberKey(record.fields, archive);
        // i is the index in the generated archive, not in out, so a record keeps its abnormal
        // texts whatever first is. With first 2, generated record 3 has them and stands at
        // out.records[1].
        if (archive == 0 && i % 3 == 0) record.abnormal = {"Сбой датчика давления", "Вскрытие"};
    }
    return out;
}

// Parameter changes all dated time ("YYYY-MM-DD,hh:mm:ss"), with the record numbers given.
inline StoredArchive ChangesAt(const std::string& time, const std::vector<long long>& numbers) {
    StoredArchive out = ArchiveOf(3, numbers.size(), time);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        StoredRecord& record = out.records[i];
        record.fields[0] = std::to_string(numbers[i]);
        record.fields[RecordTimeField(3)] = time;
        // ArchiveOf took the keys from the generated fields, so they are stale once number and
        // time are replaced.
        record.time = RecordTimeKey(record.fields, 3);
        record.number = RecordNumberKey(record.fields, 3);
    }
    return out;
}

inline MeterReading ReadingOf(int serial, std::vector<StoredArchive> archives,
                              RunResult result = RunResult::Completed) {
    MeterReading reading;
    reading.meter = {serial, 2020, "котельная"};
    reading.port = "tcp://127.0.0.1:4001";
    reading.started = std::chrono::system_clock::time_point(std::chrono::seconds(1797000000));
    reading.ended = reading.started + std::chrono::seconds(3);
    reading.result = result;
    if (result != RunResult::Completed) reading.failureText = "Нет ответа от счётчика!";
    reading.current = {{"Давление", "101.32"}, {"Дата", "2026-12-15,13:00:00"}, {"V", "ERROR"}};
    reading.archives = std::move(archives);
    return reading;
}

// "2026-12-15,13:00:00" plus hours.
inline std::string HourAfter(int offset) {
    using namespace std::chrono;
    const sys_seconds base = sys_days{year{2026} / 12 / 15} + hours(13 + offset);
    // Whole-hour arithmetic on a time point carries into the date: offset 11 gives
    // 2026-12-16,00:00:00. floor rounds down, so a negative offset works too: -14 gives
    // 2026-12-14,23:00:00.
    const auto day = floor<days>(base);
    const year_month_day date{day};
    const hh_mm_ss time{base - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u,%02d:00:00", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()));
    return text;
}

}  // namespace trv4::test
