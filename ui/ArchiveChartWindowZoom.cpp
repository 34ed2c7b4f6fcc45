// Zoom: the ranges of the axes kept at each step, so that back returns to the one before.
#include <QPushButton>
#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QValueAxis>

#include "ui/ArchiveChartWindow.h"

namespace trv4 {

// The value ranges go in the order volume, flow, pressure, temperature. ApplyRanges reads them
// back by position, so both lists must change together.
ArchiveChartWindow::AxisRanges ArchiveChartWindow::CurrentRanges() const {
    AxisRanges ranges{timeAxis_->min(), timeAxis_->max(), {}};
    for (const QValueAxis* axis : {volumeAxis_, flowAxis_, pressureAxis_, temperatureAxis_})
        ranges.values.emplace_back(axis->min(), axis->max());
    return ranges;
}

void ArchiveChartWindow::ApplyRanges(const AxisRanges& ranges) {
    timeAxis_->setRange(ranges.timeMin, ranges.timeMax);
    std::size_t i = 0;
    for (QValueAxis* axis : {volumeAxis_, flowAxis_, pressureAxis_, temperatureAxis_}) {
        axis->setRange(ranges.values[i].first, ranges.values[i].second);
        ++i;
    }
}

void ArchiveChartWindow::ZoomIn(const QRectF& rect) {
    HoverEnd();
    // Saved before zoomIn changes the axes, so the entry holds the view to return to.
    zoomHistory_.push_back(CurrentRanges());
    chart_->zoomIn(rect);
    BackButton->setEnabled(true);
}

void ArchiveChartWindow::ZoomBack() {
    if (zoomHistory_.empty()) return;
    HoverEnd();
    // The newest entry is the view before the last zoom; it is applied before pop_back destroys
    // it.
    ApplyRanges(zoomHistory_.back());
    zoomHistory_.pop_back();
    BackButton->setEnabled(!zoomHistory_.empty());
}

void ArchiveChartWindow::ZoomReset() {
    if (zoomHistory_.empty()) return;
    HoverEnd();
    // The oldest entry is the view before the first zoom: after three zooms, this undoes all three
    // at once.
    ApplyRanges(zoomHistory_.front());
    zoomHistory_.clear();
    BackButton->setEnabled(false);
}

}  // namespace trv4
