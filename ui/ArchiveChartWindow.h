#pragma once

#include <QDateTime>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "records/ArchiveSeries.h"
#include "records/ArchiveTable.h"
#include "records/StatusTables.h"
#include "ui/ChartWindow.h"

class QCheckBox;
class QChart;
class QDateTimeAxis;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QLineSeries;
class QPushButton;
class QScatterSeries;
class QValueAxis;

namespace trv4 {

class ArchiveChartView;

// The chart window: the hourly, daily or monthly archive over the records' date and time,
// one series per quantity picked with a check box, the records with an abnormal situation
// marked, the record's line shown when the mouse rests on a point. Zoom by dragging a
// rectangle; back by a right click or the back button. An archive comes from the last
// reading (ShowArchive) or from a result file (Open…, or dropped on the window). GUI thread
// only.
class ArchiveChartWindow : public ChartWindow {
    Q_OBJECT
public:
    // The series a check box shows; the volumes show the increase per record, or the total
    // since the first record when "Нарастающий итог" is ticked.
    enum Series { WorkVolume, StandardVolume, Pressure, Temperature, Flow, kSeriesCount };

    explicit ArchiveChartWindow(QWidget* owner = nullptr);
    ~ArchiveChartWindow() override;

    // Shows an archive; source says where it came from (shown under the chart). An archive the
    // chart cannot show (parameter changes) is refused with a message, and false.
    bool ShowArchive(const ArchiveTable& table, int serialNumber, const QString& source) override;
    // Reads a result file and shows it; a file that cannot be read or is not an archive
    // listing of ours gets a message naming it (and the line), and false, the chart unchanged.
    bool OpenFile(const QString& path) override;
    // Saves the chart as it is shown as a PNG of the chart's size; a message and false when
    // the file cannot be written.
    bool SavePng(const QString& path);

    // The commands of the buttons.
    void ChooseFileToOpen();
    void ChooseFileToSavePng();
    void ZoomBack();
    void ZoomReset();

    // Zoom steps that the back command can still undo.
    std::size_t ZoomDepth() const { return zoomHistory_.size(); }
    // The record under the mouse and the text shown for it, while there is one.
    std::optional<std::size_t> HoveredRecord() const { return hoveredRecord_; }
    QString HoverText() const { return hoverText_; }

    const ArchiveTable& Table() const { return table_; }
    QChart* Chart() const { return chart_; }
    ArchiveChartView* ChartView() const { return chartView_; }
    QLineSeries* LineSeries(Series series) const { return lines_[series]; }
    QScatterSeries* AbnormalMarks(Series series) const { return marks_[series]; }
    QDateTimeAxis* TimeAxis() const { return timeAxis_; }

    QPushButton* OpenButton = nullptr;
    QPushButton* SaveButton = nullptr;
    QPushButton* BackButton = nullptr;
    QPushButton* ResetButton = nullptr;
    std::array<QCheckBox*, kSeriesCount> SeriesBoxes{};
    QCheckBox* TotalBox = nullptr;
    QLabel* SourceLabel = nullptr;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct AxisRanges {
        QDateTime timeMin, timeMax;
        std::vector<std::pair<double, double>> values;  // per value axis
    };

    void CreateControls();
    void Rebuild();
    void ClearSeries(Series series);
    void FillSeries(Series series);
    // Hands the series the points it can show at the time range and width of the plot.
    void ShowLine(Series series);
    void ScheduleShowLines();
    int Columns() const;
    void UpdateVisibility();
    // Sets the axis to the values of its series (nice numbers); returns the range set.
    std::pair<double, double> FitValueAxis(QValueAxis* axis);
    AxisRanges CurrentRanges() const;
    void ApplyRanges(const AxisRanges& ranges);
    void ZoomIn(const QRectF& rect);
    void HoverAt(const QPointF& chartPosition, const QPoint& globalPosition);
    void HoverEnd();
    QString RecordText(std::size_t record) const;
    ArchiveQuantity QuantityOf(Series series) const;
    QValueAxis* AxisOf(Series series) const;
    QString SuggestedPngName() const;
    void ShowError(const QString& text);

    StatusTables tables_;
    ArchiveTable table_;
    ArchiveSeries data_;
    int serialNumber_ = 0;
    QString sourcePath_;               // the file shown, empty for a reading
    std::vector<qint64> recordMsecs_;  // per record; the x of its points

    QChart* chart_ = nullptr;
    ArchiveChartView* chartView_ = nullptr;
    QDateTimeAxis* timeAxis_ = nullptr;
    QValueAxis* volumeAxis_ = nullptr;
    QValueAxis* flowAxis_ = nullptr;
    QValueAxis* pressureAxis_ = nullptr;
    QValueAxis* temperatureAxis_ = nullptr;
    std::array<QLineSeries*, kSeriesCount> lines_{};
    std::array<QScatterSeries*, kSeriesCount> marks_{};
    std::array<bool, kSeriesCount> filled_{};                // the series holds its points
    std::array<std::vector<QPointF>, kSeriesCount> points_;  // all of them
    struct LineView {
        qint64 from = 0, to = 0;
        int columns = 0;
        bool operator==(const LineView&) const = default;
    };
    std::array<LineView, kSeriesCount> shownFor_{};  // what the series' points were picked for
    bool showLinesPending_ = false;

    std::vector<AxisRanges> zoomHistory_;
    std::optional<std::size_t> hoveredRecord_;
    QString hoverText_;
};

}  // namespace trv4
