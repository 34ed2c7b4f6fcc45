#pragma once

#include <cstddef>
#include <vector>

#include "poll/list/MeterList.h"

namespace trv4::poll {

// The meters of the list by port: one group per port name, in the order each port first
// appears, each group's meters in the list's order (as indexes into meters). A port is read
// by one reading at a time, so a group's meters are read one after another.
std::vector<std::vector<std::size_t>> GroupByPort(const std::vector<MeterEntry>& meters);

}  // namespace trv4::poll
