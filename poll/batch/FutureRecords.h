#pragma once

#include <chrono>
#include <string>

namespace trv4::poll {

// The latest time key ("YYYY-MM-DD hh:mm:ss") a record may carry and still be believed: a day
// past the box's own local clock, or an hour past the meter's clock as its session read it
// ("YYYY-MM-DD,hh:mm:ss"; the hour covers records the meter adds while it is read), whichever
// is earlier. A record dated later (a garbled year, a clock set back, a peer that lies about
// its clock) is kept but moves no complete-up-to mark, or one such record would stop every
// later poll of the archive. A meter clock that does not read as a time leaves the box's limit.
std::string LatestBelievableKey(const std::string& meterClock,
                                std::chrono::system_clock::time_point boxNow);

// Whether a record's time key is past that limit; a key that is no real date and time never is
// believable.
bool IsFutureKey(const std::string& key, const std::string& latestBelievable);

}  // namespace trv4::poll
