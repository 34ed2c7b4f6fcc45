#include "reading/StartCommand.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "protocol/Settings.h"
#include "records/ArchiveKinds.h"
#include "records/IntegerText.h"

namespace trv4 {

const char* const kBadMeterText = "Неверный заводской номер или год изготовления счётчика!";

namespace {

constexpr std::int32_t kRefusedSerialNumber = 999999;
constexpr std::int32_t kFirstYear = 2007;
constexpr auto kPauseBetweenArchives = std::chrono::milliseconds(500);

}  // namespace

std::optional<MeterIdentity> CheckMeterIdentity(std::string_view serialText,
                                                std::string_view yearText, int currentYear) {
    // Unreadable text becomes a value the test below refuses: 999999 for the number, 0 for the
    // year. A typed 999999 is therefore refused as well.
    const std::int32_t serial = ParseInt32(serialText).value_or(kRefusedSerialNumber);
    const std::int32_t year = ParseInt32(yearText).value_or(0);
    if (serial == kRefusedSerialNumber || year < kFirstYear || year > currentYear) {
        return std::nullopt;
    }
    return MeterIdentity{serial, year};
}

std::string DerivedAccessCodeOf(const MeterIdentity& meter) {
    char code[32];
    // Precision 5 pads with zeros, so 1234 + 2010 gives "03244"; a longer sum keeps all its
    // digits. Adding in 64 bits avoids overflow.
    std::snprintf(code, sizeof code, "%5.5lld",
                  static_cast<long long>(meter.serialNumber) + static_cast<long long>(meter.year));
    return code;
}

void PrepareAccessCodes(ReadingContext& context, const MeterIdentity& meter) {
    context.DerivedAccessCode = DerivedAccessCodeOf(meter);
    // This replaces a code found by an earlier session, so calling it between archives would lose
    // that code.
    context.Exchange.AccessCode = DefaultAccessCode();
}

bool IsValidPeriodMoment(const PeriodMoment& m) {
    if (m.year < 1 || m.year > 9999 || m.month < 1 || m.month > 12) return false;
    if (m.hour < 0 || m.hour > 23 || m.minute < 0 || m.minute > 59) return false;
    // The calendar check knows month lengths and leap years: 29 February passes for 2024 and fails
    // for 2023.
    const std::chrono::year_month_day date{std::chrono::year(m.year),
                                           std::chrono::month(static_cast<unsigned>(m.month)),
                                           std::chrono::day(static_cast<unsigned>(m.day))};
    return m.day >= 1 && date.ok();
}

std::string RangeOperand(const PeriodMoment& m) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d,%02d:%02d:00", m.year, m.month, m.day, m.hour,
                  m.minute);
    return text;
}

std::vector<ReadingOutcome> ReadAllArchives(const std::atomic<bool>& stopRequested,
                                            const std::function<void(int)>& startArchive,
                                            const std::function<ReadingOutcome(int)>& readArchive) {
    std::vector<ReadingOutcome> outcomes;
    for (int k = 0; k < kArchiveCount; ++k) {
        startArchive(k);
        outcomes.push_back(readArchive(k));
        // A pause for the meter; a window stays deaf meanwhile.
        std::this_thread::sleep_for(kPauseBetweenArchives);
        if (stopRequested) break;
    }
    return outcomes;
}

}  // namespace trv4
