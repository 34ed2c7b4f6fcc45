/*
 * Turns mouse events on a chart into signals and changes neither the axes nor the data itself. A
 * left press starts a drag that the rubber band follows, and its release asks for a zoom if the
 * rectangle is large enough. The positions sent with the signals are converted from view to chart
 * coordinates first.
 */
#include "ui/ArchiveChartView.h"

#include <QMouseEvent>
#include <QRubberBand>
#include <QtCharts/QChart>

namespace trv4 {
namespace {

// A smaller drag is taken for a click with a shaking hand, not for a rectangle.
constexpr int kMinimumDrag = 4;

}  // namespace

ArchiveChartView::ArchiveChartView(QChart* chart, QWidget* parent)
    : QChartView(chart, parent), band_(new QRubberBand(QRubberBand::Rectangle, this)) {
    // The built-in rubber band would zoom the chart by itself, past the owner that keeps the zoom
    // history.
    setRubberBand(QChartView::NoRubberBand);
    // Moves without a button reach the view only when its viewport tracks them.
    viewport()->setMouseTracking(true);
    // Files are dropped on the window around it.
    setAcceptDrops(false);
    viewport()->setAcceptDrops(false);
}

QPointF ArchiveChartView::ToChart(const QPoint& viewPosition) const {
    return chart()->mapFromScene(mapToScene(viewPosition));
}

void ArchiveChartView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        origin_ = event->position().toPoint();
        dragging_ = true;
        // An empty rectangle, so the band does not flash up with the size of the last drag.
        band_->setGeometry(QRect(origin_, QSize()));
        band_->show();
        emit HoverLeft();
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        // The press is only claimed here; going back waits for the release.
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void ArchiveChartView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (dragging_) {
        band_->setGeometry(QRect(origin_, at).normalized());
    } else if (event->buttons() == Qt::NoButton) {
        emit Hovered(ToChart(at), event->globalPosition().toPoint());
    }
    event->accept();
}

void ArchiveChartView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && dragging_) {
        dragging_ = false;
        band_->hide();
        const QRect dragged = QRect(origin_, event->position().toPoint()).normalized();
        // Both sides must reach the limit. A rectangle made of two corners counts both end pixels,
        // so a drag from x 10 to x 13 is 4 wide and passes.
        if (dragged.width() >= kMinimumDrag && dragged.height() >= kMinimumDrag) {
            // A drag may run past the plot, so only the part inside counts; one wholly outside
            // leaves an empty rectangle and no signal.
            const QRectF rect = QRectF(ToChart(dragged.topLeft()), ToChart(dragged.bottomRight()))
                                    .normalized()
                                    .intersected(chart()->plotArea());
            if (!rect.isEmpty()) emit ZoomRequested(rect);
        }
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        emit BackRequested();
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void ArchiveChartView::leaveEvent(QEvent* event) {
    emit HoverLeft();
    QChartView::leaveEvent(event);
}

}  // namespace trv4
