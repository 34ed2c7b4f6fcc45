#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trv4 {

// A code=text table in its stored order.
using StatusTable = std::vector<std::string>;

StatusTable MakePressureStatusList();
StatusTable MakeTemperatureStatusList();
StatusTable MakeSystemStatusList();

// Text of the first entry whose code (text before the first '=') equals code; empty if none.
std::string StatusText(const StatusTable& table, std::string_view code);

struct StatusTables {
    StatusTable PressureStatusList = MakePressureStatusList();
    StatusTable TemperatureStatusList = MakeTemperatureStatusList();
    StatusTable SystemStatusList = MakeSystemStatusList();
};

}  // namespace trv4
