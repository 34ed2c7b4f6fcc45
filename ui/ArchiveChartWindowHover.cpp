// Hover: the record of the point nearest the mouse, shown as its line of the archive.
#include <QToolTip>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <algorithm>
#include <cmath>

#include "records/ArchiveKinds.h"
#include "records/ArchiveRecords.h"
#include "ui/ArchiveChartView.h"
#include "ui/ArchiveChartWindow.h"
#include "ui/QtText.h"

namespace trv4 {
namespace {

// How near (pixels) the mouse must come to a point to show its record.
constexpr double kHoverDistance = 8.0;

}  // namespace

void ArchiveChartWindow::HoverAt(const QPointF& chartPosition, const QPoint& globalPosition) {
    std::optional<std::size_t> nearest;
    double best = kHoverDistance;
    if (chart_->plotArea().contains(chartPosition)) {
        for (int s = 0; s < kSeriesCount; ++s) {
            QLineSeries* line = lines_[s];
            if (!line->isVisible()) continue;
            // Points lie in record order, which is the order of time for the meter's archives;
            // the window of candidates is found by time, then measured on the screen.
            const QPointF from = chart_->mapToValue(chartPosition - QPointF(best, 0), line);
            const QPointF to = chart_->mapToValue(chartPosition + QPointF(best, 0), line);
            const std::vector<ArchivePoint>& points = data_.Of(QuantityOf(static_cast<Series>(s)));
            const auto timeOf = [this](const ArchivePoint& p) {
                return static_cast<double>(recordMsecs_[p.record]);
            };
            auto it = std::lower_bound(
                points.begin(), points.end(), from.x(),
                [&timeOf](const ArchivePoint& p, double x) { return timeOf(p) < x; });
            for (; it != points.end() && timeOf(*it) <= to.x(); ++it) {
                const QPointF at = chart_->mapToPosition(QPointF(timeOf(*it), it->value), line);
                const double distance =
                    std::hypot(at.x() - chartPosition.x(), at.y() - chartPosition.y());
                if (distance <= best) {
                    best = distance;
                    nearest = it->record;
                }
            }
        }
    }
    if (!nearest) {
        HoverEnd();
        return;
    }
    if (nearest != hoveredRecord_) {
        hoveredRecord_ = nearest;
        hoverText_ = RecordText(*nearest);
    }
    QString html = QStringLiteral("<pre>") + hoverText_.toHtmlEscaped() + QStringLiteral("</pre>");
    QToolTip::showText(globalPosition, html, chartView_);
}

void ArchiveChartWindow::HoverEnd() {
    if (!hoveredRecord_) return;
    hoveredRecord_.reset();
    hoverText_.clear();
    QToolTip::hideText();
}

QString ArchiveChartWindow::RecordText(std::size_t record) const {
    const std::vector<std::uint8_t>& widths = ArchiveColumnWidths(table_.archive);
    const std::vector<std::string>& fields = table_.records[record];
    QString text;
    if (!table_.names.empty()) text += Q(AlignedArchiveLine(table_.names, widths)) + '\n';
    text += Q(AlignedArchiveLine(fields, widths));
    if (table_.archive == kHourlyArchive) {
        for (const std::string& situation : AbnormalSituationTexts(fields, tables_))
            text += '\n' + Q(situation);
    }
    return text;
}

}  // namespace trv4
