#pragma once

#include <optional>
#include <string>

namespace trv4::web {

// The console's own script and style sheet, built into the program.
extern const char* const kMeterScript;
extern const char* const kStyleSheet;

// Chart.js as Debian installs it (libjs-chart.js): where the build found it, unless
// TRV4_CHART_JS names another file. Nothing when it cannot be read.
std::optional<std::string> ReadChartScript();

}  // namespace trv4::web
