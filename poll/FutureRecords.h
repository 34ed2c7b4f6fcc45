#pragma once

#include <optional>
#include <string>

namespace trv4::poll {

// The latest time key ("YYYY-MM-DD hh:mm:ss") a record may carry and still be believed: an
// hour past the meter's clock as its session read it ("YYYY-MM-DD,hh:mm:ss"; the hour covers
// records the meter adds while it is read). A record dated later (a garbled year, a clock set
// back) is kept but moves no complete-up-to mark, or one such record would stop every later
// poll of the archive. Nothing when the clock was not read or does not read as a time.
std::optional<std::string> LatestBelievableKey(const std::string& meterClock);

// Whether a record's time key is past that limit; a key that is no time never is believable.
bool IsFutureKey(const std::string& key, const std::optional<std::string>& latestBelievable);

}  // namespace trv4::poll
