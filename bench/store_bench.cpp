// Saving the records of a poll of 32 meters into each store, in records per second: the first
// poll (a month of hourly records, the daily, monthly and changes archives) and a daily poll
// after it (the newest record again and 24 new hours). PostgreSQL runs in a cluster of the
// bench's own on a loopback port, durable as in production (fsync, synchronous commit).
//
//     build/bench/store_bench [meters]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/PostgresServer.h"
#include "common/TempFolder.h"
#include "pgstore/OpenStore.h"
#include "protocol/Cp1251.h"
#include "sim/SimMeter.h"

namespace {

using namespace trv4;

// Builds one archive as a reading would deliver it, from generated data with a fixed seed. Names
// and units are converted to UTF-8 for the store. Records before index first are dropped, which
// leaves the newest ones; a first at or past the end leaves none.
StoredArchive ArchiveOf(int archive, std::size_t count, const std::string& newest,
                        std::size_t first = 0) {
    const sim::ArchiveData data = sim::GenerateArchive(archive, count, 7, 0.3, newest);
    StoredArchive out;
    out.archive = archive;
    for (const auto& name : data.header) out.names.push_back(Cp1251ToUtf8(name));
    for (const auto& unit : data.units) out.units.push_back(Cp1251ToUtf8(unit));
    for (std::size_t i = first; i < data.records.size(); ++i) {
        StoredRecord& record = out.records.emplace_back();
        record.fields = data.records[i];
        // The key is worked out from the fields, so they have to be filled in first.
        record.time = RecordTimeKey(record.fields, archive);
    }
    return out;
}

// Wraps archives as one completed reading. The year is the same for all, so the serial alone tells
// the meters apart. The archives are taken by value and moved on, which spares a second copy of
// the records.
MeterReading ReadingOf(int serial, std::vector<StoredArchive> archives) {
    MeterReading reading;
    reading.meter = {serial, 2020, ""};
    reading.port = "tcp://10.0.0." + std::to_string(serial) + ":4001";
    reading.started = std::chrono::system_clock::now();
    reading.ended = reading.started;
    reading.result = RunResult::Completed;
    reading.current = {{"Давление", "101.32"}, {"Температура", "12.5"}, {"V", "1234.5"}};
    reading.archives = std::move(archives);
    return reading;
}

// The readings of all meters, built before any timing, with the number of records handed to the
// store. That number includes records the store already holds and is what the rates are based on.
struct Poll {
    std::vector<MeterReading> readings;
    std::size_t records = 0;
};

// The 744 hourly records are 31 days of 24 hours. With 31 daily, 12 monthly and 50 changes a meter
// has 837 records, so 32 meters have 26784.
Poll FirstPoll(int meters) {
    Poll poll;
    for (int serial = 1; serial <= meters; ++serial) {
        poll.readings.push_back(ReadingOf(
            serial,
            {ArchiveOf(0, 744, "2026-12-15,13:00:00"), ArchiveOf(1, 31, "2026-12-15,13:00:00"),
             ArchiveOf(2, 12, "2026-12-15,13:00:00"), ArchiveOf(3, 50, "2026-12-15,13:00:00")}));
    }
    for (const auto& reading : poll.readings) {
        for (const auto& archive : reading.archives) poll.records += archive.records.size();
    }
    return poll;
}

// The next day: the hourly archive from the newest record held, 24 hours on.
Poll DailyPoll(int meters) {
    Poll poll;
    for (int serial = 1; serial <= meters; ++serial) {
        // 768 is the 744 hours of the first poll plus 24. Index 767 is the new end and index 743
        // lies 24 hours before it, at the end of the first poll, so that one record is sent again.
        poll.readings.push_back(ReadingOf(serial, {ArchiveOf(0, 768, "2026-12-16,13:00:00", 743)}));
    }
    // 768 - 743 = 25 records a meter, 800 for 32 meters; this factor has to follow the two numbers
    // in the call above.
    poll.records = static_cast<std::size_t>(meters) * 25;
    return poll;
}

// Times the SaveReading calls one after another and returns seconds. The sum in added starts from
// zero on every call, so Measure can reuse one variable for both polls.
double Save(ReadingStore& store, const Poll& poll, int* added) {
    const auto start = std::chrono::steady_clock::now();
    *added = 0;
    for (const auto& reading : poll.readings) {
        const SaveSummary summary = store.SaveReading(reading);
        // Only positive counts are added, so a negative entry cannot lower the sum.
        for (int n : summary.newRecords) *added += n > 0 ? n : 0;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Builds both polls before the first save, which keeps the generating out of the times. The order
// of the saves matters: the daily poll overlaps the last hour of the first and is meant to meet a
// store that holds it.
void Measure(const char* name, const std::string& storeName, int meters) {
    const auto store = OpenReadingStore(storeName);
    const Poll first = FirstPoll(meters);
    const Poll daily = DailyPoll(meters);
    int added = 0;
    const double firstSeconds = Save(*store, first, &added);
    std::printf("%-10s first poll: %6zu records, %5d new, %7.2f s, %8.0f records/s\n", name,
                first.records, added, firstSeconds,
                static_cast<double>(first.records) / firstSeconds);
    const double dailySeconds = Save(*store, daily, &added);
    std::printf("%-10s daily poll: %6zu records, %5d new, %7.2f s, %8.0f records/s\n", name,
                daily.records, added, dailySeconds,
                static_cast<double>(daily.records) / dailySeconds);
}

}  // namespace

int main(int argc, char** argv) {
    const int meters = argc > 1 ? std::atoi(argv[1]) : 32;
    // Also catches an argument that is not a number, for which atoi gives 0.
    if (meters < 1) {
        std::fprintf(stderr, "usage: store_bench [meters]\n");
        return 2;
    }
    std::printf("Saving the polls of %d meters, one transaction per meter\n", meters);
    trv4::test::TempFolder folder("trv4-store-bench");
    Measure("SQLite", (folder.path() / "readings.sqlite").string(), meters);
    trv4::test::PostgresServer server(/*durable=*/true);
    const std::string database = server.CreateDatabase();
    ::setenv("PGPASSWORD", trv4::test::PostgresServer::kAdminPassword, 1);
    Measure("PostgreSQL", server.Url(database), meters);
    return 0;
}
