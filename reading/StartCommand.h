#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reading/ReadingContext.h"
#include "reading/ReadingEnd.h"

namespace trv4 {

// What the Start command does before and around the reading procedures, shared by the window
// and the command-line reader. Main thread only.

// The text shown when the serial number or the year is refused.
extern const char* const kBadMeterText;

struct MeterIdentity {
    std::int32_t serialNumber = 0;
    std::int32_t year = 0;
};

// The serial number (text that is no 32-bit integer counts as 999999, which is refused) and
// the year of manufacture (no integer counts as 0; accepted from 2007 to currentYear).
// Nothing when either is refused.
std::optional<MeterIdentity> CheckMeterIdentity(std::string_view serialText,
                                                std::string_view yearText, int currentYear);

// Serial number plus year, at least five digits ("%5.5d"; six digits stay six).
std::string DerivedAccessCodeOf(const MeterIdentity& meter);

// After the checks: DerivedAccessCode built, the exchange's AccessCode back to
// DefaultAccessCode (a code a previous Start left there is forgotten).
void PrepareAccessCodes(ReadingContext& context, const MeterIdentity& meter);

// A moment of a period as the date and hour:minute fields give it.
struct PeriodMoment {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
};

// A real calendar date from year 1 to 9999, hour 0-23, minute 0-59.
bool IsValidPeriodMoment(const PeriodMoment& moment);
// The range operand "YYYY-MM-DD,hh:mm:00".
std::string RangeOperand(const PeriodMoment& moment);

// The all-archives sequence: for archives 0 to 3 in turn, startArchive(k) (the archive start
// steps, the archive's entry chosen), then readArchive(k), then a 500 ms pause in which nothing
// is handled, after which a set stopRequested ends the sequence. The pause follows the last
// archive too. Returns the outcomes of the archives read.
std::vector<ReadingOutcome> ReadAllArchives(const std::atomic<bool>& stopRequested,
                                            const std::function<void(int)>& startArchive,
                                            const std::function<ReadingOutcome(int)>& readArchive);

}  // namespace trv4
