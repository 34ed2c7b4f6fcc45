/*
 * Returns the Chart.js path fixed at build time, or a default.
 */
#include "web/ChartScriptPath.h"

#ifndef TRV4_CHART_JS
#define TRV4_CHART_JS "/usr/share/javascript/chart.js/chart.min.js"
#endif

namespace trv4::web {

std::string DefaultChartScriptPath() {
    return TRV4_CHART_JS;
}

}  // namespace trv4::web
