#pragma once

#include <string>
#include <vector>

#include "poll/batch/MeterPoll.h"
#include "poll/list/MeterList.h"

namespace trv4::poll {

// A meter's line of the summary: serial number, label, port, result with the reading's own
// failure text, and the new records of each archive read, e.g.
// "1234 (Котельная) tcp://10.0.0.5:4001: completed; current; hourly +5, daily +1".
std::string SummaryLine(const MeterEntry& meter, const MeterOutcome& outcome);

// The last line: how many meters, how many completed and failed.
std::string TotalsLine(const std::vector<MeterOutcome>& outcomes);

// Whether the meter counts as completed: its reading completed and was kept.
bool Completed(const MeterOutcome& outcome);

}  // namespace trv4::poll
