#pragma once

#include <QList>
#include <QPointF>
#include <span>

namespace trv4 {

// The points of a line that can be told apart at a given width: the x range [xMin, xMax] is cut
// into columns, and of each run of points falling in one column only the first, the lowest,
// the highest and the last are kept, in their order. Drawn, the line covers the same pixels as
// the whole one, at a fraction of the cost when there are many more points than columns.
// Points left and right of the range fall into one column each, so the line still enters and
// leaves the plot as it should. Fewer points than four a column are returned as they are.
QList<QPointF> DecimatedLine(std::span<const QPointF> points, double xMin, double xMax,
                             int columns);

}  // namespace trv4
