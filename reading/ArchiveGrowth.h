#pragma once

#include <chrono>
#include <cstdint>

namespace trv4 {

// The most records an archive read may bring: the count the meter announced, and the records it
// may add while it is read, counted from the count's reply. Hourly: one, and one more per hour
// elapsed; daily: one, and one per day; monthly: one, and one per 28 days; parameter changes:
// five (a person at the meter, the session's own code write), and one per hour. A meter that goes
// on past it (a record made up for every ACK) would hold the reading for ever.
std::int64_t MostRecordsWhileRead(int archive, std::int32_t announced,
                                  std::chrono::steady_clock::duration elapsed);

}  // namespace trv4
