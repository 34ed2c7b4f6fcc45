#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "web/Pages.h"
#include "web/SqlSource.h"

namespace trv4::web {

// A query value as a whole number within [least, most]; nothing when it is not there or empty;
// BadQuery when it is not such a number.
std::optional<long long> WholeQueryValue(const QueryValues& query, const std::string& name,
                                         long long least, long long most);

// A stored UTC time as the local time; "—" for none.
std::string ShownUtc(const SqlValue& utc);

// How many whole hours a mark (a time key of the meter's clock) lies before now; nothing when
// it cannot be read.
std::optional<long long> LagHours(const std::string& mark, std::time_t now);

// The seconds between two stored UTC times, with one decimal ("12.3"); empty when either
// cannot be read.
std::string SecondsBetween(const std::string& from, const std::string& to);

}  // namespace trv4::web
