#pragma once

#include <QPoint>
#include <QRectF>
#include <QtCharts/QChartView>

class QRubberBand;

namespace trv4 {

// A chart view that reports what the mouse asks for and leaves the deciding to its owner:
// a rectangle dragged with the left button (zoom in), a right click (back) and the position
// of a mouse moved without a button (hover). GUI thread only.
class ArchiveChartView : public QChartView {
    Q_OBJECT
public:
    explicit ArchiveChartView(QChart* chart, QWidget* parent = nullptr);

signals:
    // The dragged rectangle in the chart's coordinates, clipped to the plot area.
    void ZoomRequested(const QRectF& rect);
    void BackRequested();
    // The mouse in the chart's coordinates and on the screen.
    void Hovered(const QPointF& chartPosition, const QPoint& globalPosition);
    void HoverLeft();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPointF ToChart(const QPoint& viewPosition) const;

    QRubberBand* band_ = nullptr;
    QPoint origin_;
    bool dragging_ = false;
};

}  // namespace trv4
