#pragma once

#include <string>

namespace trv4::web {

// Where Chart.js is unless TRV4_CHART_JS says otherwise: where Debian installs it (as the build
// found it) on Linux, beside the program on Windows, as the setup program puts it (UTF-8).
std::string DefaultChartScriptPath();

}  // namespace trv4::web
