#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "ui/LineDecimation.h"

namespace trv4::test {
namespace {

std::vector<QPointF> Noise(std::size_t count, unsigned seed) {
    std::mt19937 engine(seed);
    std::vector<QPointF> points;
    double x = 0;
    for (std::size_t i = 0; i < count; ++i) {
        x += 1.0 + static_cast<double>(engine() % 3);  // uneven steps
        points.emplace_back(x, static_cast<double>(engine() % 10000) / 7.0 - 500.0);
    }
    return points;
}

TEST(LineDecimationTest, FewPointsStayAsTheyAre) {
    const std::vector<QPointF> points = Noise(400, 1);
    const QList<QPointF> kept = DecimatedLine(points, points.front().x(), points.back().x(), 100);
    EXPECT_EQ(std::vector<QPointF>(kept.begin(), kept.end()), points);
}

// Every column keeps the lowest and the highest point of the whole line, the ends are kept,
// the order is kept, and nothing is made up.
TEST(LineDecimationTest, EachColumnKeepsItsExtremesInOrder) {
    const std::vector<QPointF> points = Noise(20000, 2);
    // The range starts and ends inside the line: points on both sides lie outside it.
    const double from = points[1500].x(), to = points[18000].x();
    constexpr int kColumns = 300;
    const QList<QPointF> kept = DecimatedLine(points, from, to, kColumns);

    EXPECT_LE(kept.size(), 4 * (kColumns + 2));
    EXPECT_EQ(kept.front(), points.front());
    EXPECT_EQ(kept.back(), points.back());
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end(),
                               [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); }));
    for (const QPointF& p : kept)
        EXPECT_NE(std::find(points.begin(), points.end(), p), points.end());

    const auto column = [&](double x) {
        return std::clamp(std::floor((x - from) * kColumns / (to - from)), -1.0, 1.0 * kColumns);
    };
    for (int c = -1; c <= kColumns; ++c) {
        const auto extremes = [&](const auto& line) {
            double low = INFINITY, high = -INFINITY;
            for (const QPointF& p : line) {
                if (column(p.x()) != c) continue;
                low = std::min(low, p.y());
                high = std::max(high, p.y());
            }
            return std::pair(low, high);
        };
        EXPECT_EQ(extremes(kept), extremes(points)) << "column " << c;
    }
}

}  // namespace
}  // namespace trv4::test
