// The chart window where Qt Charts is missing: there is none.

#include "ui/ChartWindow.h"

namespace trv4 {

bool ChartWindowAvailable() {
    return false;
}

ChartWindow* CreateChartWindow(QWidget*) {
    return nullptr;
}

}  // namespace trv4
