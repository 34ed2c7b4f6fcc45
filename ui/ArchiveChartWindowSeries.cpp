// What the chart shows: the series of an archive, their axes and which of them are ticked.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <limits>

#include "records/ArchiveKinds.h"
#include "records/IntegerText.h"
#include "ui/ArchiveChartWindow.h"
#include "ui/ChartTimeAxis.h"
#include "ui/LineDecimation.h"
#include "ui/QtText.h"

namespace trv4 {
namespace {

const char* const kArchiveTitles[3] = {"месячный почасовой архив", "месячный посуточный архив",
                                       "годовой помесячный архив"};
const char* const kTimeFormats[3] = {"dd.MM.yy<br>hh:mm", "dd.MM.yyyy", "MM.yyyy"};

// The text of a field, or a stand-in where the file or the meter left it empty.
QString FieldOr(const std::vector<std::string>& fields, std::size_t k, const char* standIn) {
    if (k <= fields.size() && !fields[k - 1].empty()) return Q(fields[k - 1]);
    return QString::fromUtf8(standIn);
}

std::pair<double, double> Padded(double low, double high) {
    if (!(low <= high)) return {0.0, 1.0};
    if (low == high) return {low - 1.0, high + 1.0};
    // A margin, but not across zero: volumes from the first record start at 0, not below.
    const double margin = (high - low) * 0.05;
    return {low >= 0 ? std::max(0.0, low - margin) : low - margin,
            high <= 0 ? std::min(0.0, high + margin) : high + margin};
}

}  // namespace

bool ArchiveChartWindow::ShowArchive(const ArchiveTable& table, int serialNumber,
                                     const QString& source) {
    if (!IsChartableArchive(table.archive)) {
        ShowError(source + QString::fromUtf8(": на графике показываются только почасовой, "
                                             "посуточный и помесячный архивы, а не архив "
                                             "изменений параметров."));
        return false;
    }
    table_ = table;
    serialNumber_ = serialNumber;
    sourcePath_.clear();  // OpenFile names the file once it is shown
    data_ = ArchiveSeriesOf(table_, tables_);
    Rebuild();
    const auto count = static_cast<qsizetype>(table_.records.size());
    const auto abnormal = static_cast<qsizetype>(data_.abnormalRecords.size());
    QString summary = source + QString::fromUtf8(" — записей: %1").arg(count);
    if (table_.archive == kHourlyArchive)
        summary += QString::fromUtf8(", с нештатными ситуациями: %1").arg(abnormal);
    const auto undated =
        std::count(data_.recordTimes.begin(), data_.recordTimes.end(), std::nullopt);
    if (undated > 0)
        summary += QString::fromUtf8(", без верной даты (не показаны): %1").arg(undated);
    SourceLabel->setText(summary);
    setWindowTitle(
        QString::fromUtf8("График: %1, счётчик №%2")
            .arg(QString::fromUtf8(kArchiveTitles[table_.archive]), Q(SerialText(serialNumber_))));
    return true;
}

void ArchiveChartWindow::Rebuild() {
    HoverEnd();
    recordMsecs_.assign(data_.recordTimes.size(), 0);
    LocalTimes local;
    for (std::size_t i = 0; i < data_.recordTimes.size(); ++i) {
        if (data_.recordTimes[i]) recordMsecs_[i] = local.Msecs(*data_.recordTimes[i]);
    }
    // Every change of an axis or of a series' points lays out all the points of the series on
    // it again: the series are emptied first and filled once the axes are set, and only the
    // ones shown (UpdateVisibility fills the others when they are ticked).
    for (int s = 0; s < kSeriesCount; ++s) ClearSeries(static_cast<Series>(s));

    const std::vector<std::string>& names = table_.names;
    const std::vector<std::string>& units = table_.units;
    const QString volumeUnit = FieldOr(units, kWorkVolumeField, "м3");
    const QString labels[kSeriesCount] = {
        FieldOr(names, kWorkVolumeField, "Vр") + QStringLiteral(", ") + volumeUnit,
        FieldOr(names, kStandardVolumeField, "Vс") + QStringLiteral(", ") +
            FieldOr(units, kStandardVolumeField, "м3"),
        FieldOr(names, kPressureField, "P") + QStringLiteral(", ") +
            FieldOr(units, kPressureField, "кПа"),
        FieldOr(names, kTemperatureField, "T") + QStringLiteral(", ") +
            FieldOr(units, kTemperatureField, "°C"),
        QString::fromUtf8("Расход, ") + volumeUnit + QString::fromUtf8("/ч")};
    for (int s = 0; s < kSeriesCount; ++s) {
        lines_[s]->setName(labels[s]);
        marks_[s]->setName(labels[s] + QString::fromUtf8(": нештатные"));
        SeriesBoxes[s]->setText(labels[s]);
    }
    flowAxis_->setTitleText(labels[Flow]);
    pressureAxis_->setTitleText(labels[Pressure]);
    temperatureAxis_->setTitleText(labels[Temperature]);

    const int archive = IsChartableArchive(table_.archive) ? table_.archive : 0;
    timeAxis_->setFormat(QString::fromLatin1(kTimeFormats[archive]));
    timeAxis_->setTitleText(FieldOr(names, kDateTimeField, "Дата"));
    std::optional<std::int64_t> first, last;
    for (const std::optional<std::int64_t>& time : data_.recordTimes) {
        if (!time) continue;
        first = std::min(first.value_or(*time), *time);
        last = std::max(last.value_or(*time), *time);
    }
    if (first) {
        // Whole hours for up to three days of hourly records, whole days otherwise.
        constexpr std::int64_t kHour = 3600, kDay = 24 * kHour;
        const TimeScale scale = RoundTimeScale(
            *first, *last, archive == kHourlyArchive && *last - *first <= 3 * kDay ? kHour : kDay);
        timeAxis_->setTickCount(scale.ticks);
        timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(LocalMsecs(scale.from)),
                            QDateTime::fromMSecsSinceEpoch(LocalMsecs(scale.to)));
    } else {
        const QDateTime now = QDateTime::currentDateTime();
        timeAxis_->setTickCount(5);
        timeAxis_->setRange(now, now.addDays(1));
    }
    for (QValueAxis* axis : {volumeAxis_, flowAxis_, pressureAxis_, temperatureAxis_})
        FitValueAxis(axis);
    zoomHistory_.clear();
    UpdateVisibility();
}

ArchiveQuantity ArchiveChartWindow::QuantityOf(Series series) const {
    const bool total = TotalBox != nullptr && TotalBox->isChecked();
    switch (series) {
        case WorkVolume:
            return total ? ArchiveQuantity::WorkTotal : ArchiveQuantity::WorkIncrease;
        case StandardVolume:
            return total ? ArchiveQuantity::StandardTotal : ArchiveQuantity::StandardIncrease;
        case Pressure:
            return ArchiveQuantity::Pressure;
        case Temperature:
            return ArchiveQuantity::Temperature;
        default:
            return ArchiveQuantity::Flow;
    }
}

QValueAxis* ArchiveChartWindow::AxisOf(Series series) const {
    switch (series) {
        case WorkVolume:
        case StandardVolume:
            return volumeAxis_;
        case Pressure:
            return pressureAxis_;
        case Temperature:
            return temperatureAxis_;
        default:
            return flowAxis_;
    }
}

void ArchiveChartWindow::ClearSeries(Series series) {
    lines_[series]->clear();
    marks_[series]->clear();
    points_[series].clear();
    filled_[series] = false;
    shownFor_[series] = {};
    if (AxisOf(series) == volumeAxis_) {
        volumeAxis_->setTitleText((TotalBox->isChecked()
                                       ? QString::fromUtf8("Нарастающий итог, ")
                                       : QString::fromUtf8("Прирост за запись, ")) +
                                  FieldOr(table_.units, kWorkVolumeField, "м3"));
    }
}

void ArchiveChartWindow::FillSeries(Series series) {
    const std::vector<ArchivePoint>& points = data_.Of(QuantityOf(series));
    std::vector<bool> abnormal(table_.records.size(), false);
    for (const std::size_t record : data_.abnormalRecords) abnormal[record] = true;
    std::vector<QPointF>& line = points_[series];
    line.clear();
    line.reserve(points.size());
    QList<QPointF> marks;
    for (const ArchivePoint& point : points) {
        const QPointF at(static_cast<qreal>(recordMsecs_[point.record]), point.value);
        line.push_back(at);
        if (abnormal[point.record]) marks.append(at);
    }
    marks_[series]->replace(marks);
    filled_[series] = true;
    shownFor_[series] = {};
    ShowLine(series);
}

int ArchiveChartWindow::Columns() const {
    // Before the first layout the plot area is not yet its size; the smallest number of columns
    // covers a plot that wide, and a wider plot asks again when it is laid out.
    constexpr int kFewest = 800, kMost = 4000;
    return std::clamp(static_cast<int>(chart_->plotArea().width()), kFewest, kMost);
}

void ArchiveChartWindow::ShowLine(Series series) {
    const LineView view{timeAxis_->min().toMSecsSinceEpoch(), timeAxis_->max().toMSecsSinceEpoch(),
                        Columns()};
    if (view == shownFor_[series]) return;
    shownFor_[series] = view;
    // One replace, not an append per point: each change lays the series out again, and the
    // series strokes every point it holds to find its shape.
    lines_[series]->replace(DecimatedLine(points_[series], static_cast<double>(view.from),
                                          static_cast<double>(view.to), view.columns));
}

void ArchiveChartWindow::ScheduleShowLines() {
    if (showLinesPending_) return;
    showLinesPending_ = true;
    // Once the axes have all changed (a zoom sets them one by one).
    QTimer::singleShot(0, this, [this] {
        showLinesPending_ = false;
        for (int s = 0; s < kSeriesCount; ++s) {
            if (filled_[s] && lines_[s]->isVisible()) ShowLine(static_cast<Series>(s));
        }
    });
}

std::pair<double, double> ArchiveChartWindow::FitValueAxis(QValueAxis* axis) {
    // From the values, whether their series are shown or not, so that ticking a series keeps
    // the scale.
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (int s = 0; s < kSeriesCount; ++s) {
        if (AxisOf(static_cast<Series>(s)) != axis) continue;
        for (const ArchivePoint& p : data_.Of(QuantityOf(static_cast<Series>(s)))) {
            low = std::min(low, p.value);
            high = std::max(high, p.value);
        }
    }
    const auto [from, to] = Padded(low, high);
    axis->setRange(from, to);
    axis->applyNiceNumbers();
    return {axis->min(), axis->max()};
}

void ArchiveChartWindow::UpdateVisibility() {
    for (int s = 0; s < kSeriesCount; ++s) {
        const bool shown = SeriesBoxes[s]->isChecked();
        if (shown && !filled_[s]) FillSeries(static_cast<Series>(s));
        lines_[s]->setVisible(shown);
        marks_[s]->setVisible(shown && marks_[s]->count() > 0);
    }
    for (QValueAxis* axis : {volumeAxis_, flowAxis_, pressureAxis_, temperatureAxis_}) {
        bool used = false;
        for (int s = 0; s < kSeriesCount; ++s)
            used = used || (AxisOf(static_cast<Series>(s)) == axis && SeriesBoxes[s]->isChecked());
        axis->setVisible(used);
    }
    // The marks are explained beside the chart; the legend names the quantities only. The
    // legend shows a marker again whenever its series is shown, so this follows every change.
    for (QScatterSeries* marks : marks_) {
        for (QLegendMarker* marker : chart_->legend()->markers(marks)) marker->setVisible(false);
    }
    BackButton->setEnabled(!zoomHistory_.empty());
}

}  // namespace trv4
