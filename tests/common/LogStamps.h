#pragma once

// The exchange log's time stamps against another clock: the moments a test's simulator saw.

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "sim/ModemLogic.h"

namespace trv4::test {

struct StampedLogLine {
    long long msOfDay = 0;  // the stamp, local time
    std::string text;       // after the stamps: "<port> --- CONNECT 9600"
};

// The lines of a log file ("dd:mm:yyyy hh:nn:ss.zzz text", each ended by CR).
inline std::vector<StampedLogLine> StampedLogLines(const std::string& log) {
    std::vector<StampedLogLine> lines;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\r', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        start = end + 1;
        int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, ms = 0;
        if (line.size() < 24 || std::sscanf(line.c_str(), "%2d:%2d:%4d %2d:%2d:%2d.%3d", &day,
                                            &month, &year, &hour, &minute, &second, &ms) != 7)
            continue;
        lines.push_back({((hour * 60LL + minute) * 60 + second) * 1000 + ms, line.substr(24)});
    }
    return lines;
}

// A moment of the steady clock as the local time of day in ms, as a log stamp would read.
inline long long LocalMsOfDay(std::chrono::steady_clock::time_point at) {
    using namespace std::chrono;
    const auto when =
        system_clock::now() - duration_cast<system_clock::duration>(steady_clock::now() - at);
    const time_t seconds = system_clock::to_time_t(floor<std::chrono::seconds>(when));
    tm local{};
    localtime_r(&seconds, &local);
    const auto ms = duration_cast<milliseconds>(when - floor<std::chrono::seconds>(when)).count();
    return ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * 1000 + ms;
}

// later - earlier in ms, across midnight too.
inline long long MsBetween(long long earlier, long long later) {
    constexpr long long kDay = 86'400'000;
    long long difference = (later - earlier) % kDay;
    if (difference > kDay / 2) difference -= kDay;
    if (difference < -kDay / 2) difference += kDay;
    return difference;
}

// Each result the modem said has its note in the log, in order, stamped when the modem said it
// (within tolerance: the note follows the read that brought it); the CONNECT note comes the
// call's set-up after the ATD note.
inline void ExpectDialogStampedAsSaid(const std::string& log, const std::string& port,
                                      const std::vector<sim::SaidResult>& said,
                                      std::chrono::milliseconds callSetup) {
    constexpr long long kToleranceMs = 250;
    const std::vector<StampedLogLine> lines = StampedLogLines(log);
    std::size_t next = 0;
    for (const sim::SaidResult& result : said) {
        const std::string note = port + " --- " + result.line;
        while (next < lines.size() && lines[next].text != note) ++next;
        ASSERT_LT(next, lines.size()) << "no note " << note << " in order\n" << log;
        const long long late = MsBetween(LocalMsOfDay(result.at), lines[next].msOfDay);
        EXPECT_GE(late, -kToleranceMs) << note;
        EXPECT_LE(late, kToleranceMs)
            << note << " stamped " << late << " ms after the modem said it";
        ++next;
    }
    std::optional<long long> dialled, connected;
    for (const StampedLogLine& line : lines) {
        if (!dialled && line.text.starts_with(port + " --- ATD")) dialled = line.msOfDay;
        if (dialled && !connected && line.text.starts_with(port + " --- CONNECT"))
            connected = line.msOfDay;
    }
    ASSERT_TRUE(dialled && connected) << log;
    EXPECT_NEAR(static_cast<double>(MsBetween(*dialled, *connected)),
                static_cast<double>(callSetup.count()), kToleranceMs)
        << log;
}

}  // namespace trv4::test
