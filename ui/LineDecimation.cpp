/*
 * Thins a long line for drawing in one pass, cutting it into runs of neighbouring points that
 * share a column.
 */
#include "ui/LineDecimation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace trv4 {

QList<QPointF> DecimatedLine(std::span<const QPointF> points, double xMin, double xMax,
                             int columns) {
    if (columns < 1 || !(xMax > xMin) || points.size() <= static_cast<std::size_t>(columns) * 4)
        return QList<QPointF>(points.begin(), points.end());
    QList<QPointF> kept;
    const double perColumn = static_cast<double>(columns) / (xMax - xMin);
    const auto columnOf = [&](double x) {
        // With 100 columns over 0 to 1000, x = 255 gives column 25, x = -5 gives -1, and x = 1000
        // gives 100, the column of everything to the right.
        const double c = std::floor((x - xMin) * perColumn);
        return static_cast<long>(std::clamp(c, -1.0, static_cast<double>(columns)));
    };
    kept.reserve(static_cast<qsizetype>(columns) * 4 + 8);
    std::size_t first = 0;
    while (first < points.size()) {
        const long column = columnOf(points[first].x());
        std::size_t last = first, low = first, high = first;
        while (last + 1 < points.size() && columnOf(points[last + 1].x()) == column) {
            ++last;
            if (points[last].y() < points[low].y()) low = last;
            if (points[last].y() > points[high].y()) high = last;
        }
        // In their order, each once.
        std::size_t picks[4] = {first, std::min(low, high), std::max(low, high), last};
        std::size_t previous = points.size();
        // The picks never decrease, so equal ones are neighbours: a run with y values 1, 2, 3
        // picks 0, 0, 2, 2 and keeps points 0 and 2.
        for (const std::size_t pick : picks) {
            if (pick != previous) kept.append(points[pick]);
            previous = pick;
        }
        first = last + 1;
    }
    return kept;
}

}  // namespace trv4
