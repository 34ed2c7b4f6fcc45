/*
 * Draws a meter's archive as lines over time, with red circles on the records that have an
 * abnormal situation, and lets the user zoom, hover, open files and save a PNG. OpenFile parses a
 * file and passes its table to ShowArchive, which derives the series data and calls Rebuild to set
 * labels, axes and zoom history. UpdateVisibility then fills the ticked series, and ShowLine thins
 * each line to suit the visible time range and the plot width. Record numbers index the table, the
 * times and the hovered record alike, so these have to change together.
 */
#include "ui/ArchiveChartWindow.h"

#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>

#include "output/ArchiveFileParser.h"
#include "output/ResultFiles.h"
#include "platform/ProgramName.h"
#include "records/ArchiveKinds.h"
#include "records/ArchiveRecords.h"
#include "ui/ArchiveChartView.h"
#include "ui/ChartTimeAxis.h"
#include "ui/Dialogs.h"
#include "ui/LineDecimation.h"

namespace trv4 {
namespace {

const char* const kCaption = kProgramName;
// Far beyond any archive the meter keeps (10 000 hourly records take about 1 MB).
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;
// How near (pixels) the mouse must come to a point to show its record.
constexpr double kHoverDistance = 8.0;

// Both arrays are indexed by the archive number of the table, so their entries must stay in the
// same order.
const char* const kArchiveTitles[3] = {"месячный почасовой архив", "месячный посуточный архив",
                                       "годовой помесячный архив"};
// Axis labels are drawn as rich text, so the br tag puts the hour on a second line and keeps
// hourly labels narrow.
const char* const kTimeFormats[3] = {"dd.MM.yy<br>hh:mm", "dd.MM.yyyy", "MM.yyyy"};

// Indexed by Series: work volume, standard volume, pressure, temperature, flow. A new series needs
// a colour at its own position.
const QColor kSeriesColours[ArchiveChartWindow::kSeriesCount] = {
    QColor(31, 119, 180), QColor(44, 160, 44), QColor(148, 103, 189), QColor(255, 127, 14),
    QColor(23, 190, 207)};
const QColor kAbnormalColour(214, 39, 40);

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The text of a field, or a stand-in where the file or the meter left it empty.
QString FieldOr(const std::vector<std::string>& fields, std::size_t k, const char* standIn) {
    if (k <= fields.size() && !fields[k - 1].empty()) return Q(fields[k - 1]);
    return QString::fromUtf8(standIn);
}

// Widens a range of values by 5 % at each end for the axis. 20..30 becomes 19.5..30.5, while
// 2..100 has a margin of 4.9 and becomes 0..104.9, because the lower end stops at zero.
std::pair<double, double> Padded(double low, double high) {
    // FitValueAxis passes +infinity and -infinity when an axis has no values. Written as a
    // negation, the test would also catch a NaN.
    if (!(low <= high)) return {0.0, 1.0};
    // A constant series would give a range of no height; 5..5 becomes 4..6.
    if (low == high) return {low - 1.0, high + 1.0};
    // A margin, but not across zero: volumes from the first record start at 0, not below.
    const double margin = (high - low) * 0.05;
    return {low >= 0 ? std::max(0.0, low - margin) : low - margin,
            high <= 0 ? std::min(0.0, high + margin) : high + margin};
}

}  // namespace

// The controls must exist before Rebuild, which writes to the axes, series and check boxes. With
// the table still empty it gives the window default labels and a one-day time axis.
ArchiveChartWindow::ArchiveChartWindow(QWidget* owner) : ChartWindow(owner, Qt::Window) {
    setObjectName(QStringLiteral("chartWindow"));
    setWindowTitle(QString::fromUtf8("График архива"));
    setAcceptDrops(true);
    CreateControls();
    resize(960, 600);
    Rebuild();
}

ArchiveChartWindow::~ArchiveChartWindow() = default;

// Builds the chart before the check boxes and connects each box after setting its initial state,
// because UpdateVisibility touches all the boxes, the series and the Back button and must not run
// while some are still null.
void ArchiveChartWindow::CreateControls() {
    const auto button = [this](const char* name, const char* text, const QKeySequence& keys,
                               const char* tip) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setShortcut(keys);
        b->setToolTip(QString::fromUtf8(tip) + QStringLiteral(" (") +
                      keys.toString(QKeySequence::NativeText) + QStringLiteral(")"));
        // In a dialog a push button is otherwise an auto-default one, and Enter would press it.
        b->setAutoDefault(false);
        return b;
    };
    OpenButton = button("OpenButton", "Открыть…", QKeySequence::Open,
                        "Открыть файл архива, сохранённый программой");
    SaveButton = button("SaveButton", "Сохранить PNG…", QKeySequence::Save,
                        "Сохранить график как рисунок PNG");
    BackButton = button("BackButton", "Назад", QKeySequence(Qt::Key_Backspace),
                        "Вернуть предыдущий масштаб (также правая кнопка мыши)");
    ResetButton =
        button("ResetButton", "Весь график", QKeySequence(Qt::Key_Home), "Показать все записи");
    connect(OpenButton, &QPushButton::clicked, this, &ArchiveChartWindow::ChooseFileToOpen);
    connect(SaveButton, &QPushButton::clicked, this, &ArchiveChartWindow::ChooseFileToSavePng);
    connect(BackButton, &QPushButton::clicked, this, &ArchiveChartWindow::ZoomBack);
    connect(ResetButton, &QPushButton::clicked, this, &ArchiveChartWindow::ZoomReset);

    chart_ = new QChart;
    chart_->setAnimationOptions(QChart::NoAnimation);
    chart_->legend()->setAlignment(Qt::AlignBottom);
    chart_->setMargins(QMargins(4, 4, 4, 4));
    // The chart takes ownership of the axes and series when they are added; the members are just
    // pointers for later access.
    timeAxis_ = new QDateTimeAxis;
    volumeAxis_ = new QValueAxis;
    flowAxis_ = new QValueAxis;
    pressureAxis_ = new QValueAxis;
    temperatureAxis_ = new QValueAxis;
    chart_->addAxis(timeAxis_, Qt::AlignBottom);
    // The thinned lines depend on the visible time range and on the plot width, so a change of
    // either asks for them again.
    connect(timeAxis_, &QDateTimeAxis::rangeChanged, this, &ArchiveChartWindow::ScheduleShowLines);
    connect(chart_, &QChart::plotAreaChanged, this, &ArchiveChartWindow::ScheduleShowLines);
    chart_->addAxis(volumeAxis_, Qt::AlignLeft);
    chart_->addAxis(flowAxis_, Qt::AlignLeft);
    chart_->addAxis(pressureAxis_, Qt::AlignRight);
    chart_->addAxis(temperatureAxis_, Qt::AlignRight);
    for (int s = 0; s < kSeriesCount; ++s) {
        const auto series = static_cast<Series>(s);
        auto* line = new QLineSeries;
        line->setPen(QPen(kSeriesColours[s], 1.5));
        auto* marks = new QScatterSeries;
        marks->setMarkerShape(QScatterSeries::MarkerShapeCircle);
        marks->setMarkerSize(8.0);
        marks->setColor(kAbnormalColour);
        marks->setBorderColor(kAbnormalColour.darker(130));
        // A series can be attached to an axis once both belong to the chart, hence the order here.
        // The line and its marks share the same two axes, so a mark falls exactly on its point.
        // The casts give the list a single element type.
        for (QAbstractSeries* added :
             {static_cast<QAbstractSeries*>(line), static_cast<QAbstractSeries*>(marks)}) {
            chart_->addSeries(added);
            added->attachAxis(timeAxis_);
            added->attachAxis(AxisOf(series));
        }
        lines_[s] = line;
        marks_[s] = marks;
    }

    chartView_ = new ArchiveChartView(chart_, this);
    chartView_->setObjectName(QStringLiteral("ChartView"));
    chartView_->setRenderHint(QPainter::Antialiasing);
    // Keeps the chart out of the keyboard focus, so Tab goes through the buttons and boxes in the
    // order set at the end.
    chartView_->setFocusPolicy(Qt::NoFocus);
    connect(chartView_, &ArchiveChartView::ZoomRequested, this, &ArchiveChartWindow::ZoomIn);
    connect(chartView_, &ArchiveChartView::BackRequested, this, &ArchiveChartWindow::ZoomBack);
    connect(chartView_, &ArchiveChartView::Hovered, this, &ArchiveChartWindow::HoverAt);
    connect(chartView_, &ArchiveChartView::HoverLeft, this, &ArchiveChartWindow::HoverEnd);

    auto* seriesGroup = new QGroupBox(QString::fromUtf8("Показать"), this);
    auto* seriesLayout = new QVBoxLayout(seriesGroup);
    for (int s = 0; s < kSeriesCount; ++s) {
        auto* box = new QCheckBox(seriesGroup);
        box->setObjectName(QStringLiteral("SeriesBox%1").arg(s));
        // Set before the connection below, so the initial ticks do not call UpdateVisibility on a
        // half-built window.
        box->setChecked(s == WorkVolume || s == Pressure || s == Temperature);
        connect(box, &QCheckBox::toggled, this, &ArchiveChartWindow::UpdateVisibility);
        seriesLayout->addWidget(box);
        SeriesBoxes[s] = box;
    }
    TotalBox = new QCheckBox(QString::fromUtf8("Нарастающий итог"), seriesGroup);
    TotalBox->setObjectName(QStringLiteral("TotalBox"));
    TotalBox->setToolTip(
        QString::fromUtf8("Объёмы от первой записи, а не прирост за каждую запись"));
    // Switches both volume series between the increase per record and the running total.
    // QuantityOf already sees the new state of the box when this runs, so clearing and refitting
    // work on the new values.
    connect(TotalBox, &QCheckBox::toggled, this, [this] {
        // The time range and the other axes stay as they are zoomed; the volumes are new.
        for (Series volume : {WorkVolume, StandardVolume}) ClearSeries(volume);
        const std::pair<double, double> fitted = FitValueAxis(volumeAxis_);
        // Entry 0 is the volume axis, the first one CurrentRanges stores. Without this, Back and
        // Reset would restore a scale meant for the other kind of volume.
        for (AxisRanges& ranges : zoomHistory_) ranges.values[0] = fitted;
        // Refills the cleared volume series that are ticked; an unticked one stays empty until it
        // is needed.
        UpdateVisibility();
    });
    seriesLayout->addSpacing(8);
    seriesLayout->addWidget(TotalBox);
    auto* marksNote = new QLabel(QString::fromUtf8("<span style=\"color:%1\">●</span> запись "
                                                   "с нештатной ситуацией")
                                     .arg(kAbnormalColour.name()),
                                 seriesGroup);
    marksNote->setWordWrap(true);
    seriesLayout->addSpacing(8);
    seriesLayout->addWidget(marksNote);
    seriesLayout->addStretch();

    SourceLabel = new QLabel(this);
    SourceLabel->setObjectName(QStringLiteral("SourceLabel"));
    SourceLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {OpenButton, SaveButton, BackButton, ResetButton}) buttons->addWidget(b);
    buttons->addStretch();
    auto* middle = new QHBoxLayout;
    middle->addWidget(chartView_, 1);
    middle->addWidget(seriesGroup);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addLayout(middle, 1);
    layout->addWidget(SourceLabel);

    setTabOrder(OpenButton, SaveButton);
    setTabOrder(SaveButton, BackButton);
    setTabOrder(BackButton, ResetButton);
    setTabOrder(ResetButton, SeriesBoxes[0]);
    for (int s = 1; s < kSeriesCount; ++s) setTabOrder(SeriesBoxes[s - 1], SeriesBoxes[s]);
    setTabOrder(SeriesBoxes[kSeriesCount - 1], TotalBox);
}

// ---------------------------------------------------------------------------------------------
// What is shown

bool ArchiveChartWindow::ShowArchive(const ArchiveTable& table, int serialNumber,
                                     const QString& source) {
    // Refused before any member changes, so the archive shown so far stays as it is.
    if (!IsChartableArchive(table.archive)) {
        ShowError(source + QString::fromUtf8(": на графике показываются только почасовой, "
                                             "посуточный и помесячный архивы, а не архив "
                                             "изменений параметров."));
        return false;
    }
    table_ = table;
    serialNumber_ = serialNumber;
    sourcePath_.clear();  // OpenFile names the file once it is shown
    // The record numbers in data_ point into table_.records, so the two are replaced together and
    // Rebuild follows at once.
    data_ = ArchiveSeriesOf(table_, tables_);
    Rebuild();
    const auto count = static_cast<qsizetype>(table_.records.size());
    const auto abnormal = static_cast<qsizetype>(data_.abnormalRecords.size());
    QString summary = source + QString::fromUtf8(" — записей: %1").arg(count);
    // The count of abnormal records is given for the hourly archive alone, the same kind for which
    // RecordText lists the situations.
    if (table_.archive == kHourlyArchive)
        summary += QString::fromUtf8(", с нештатными ситуациями: %1").arg(abnormal);
    // recordTimes holds an empty value for a record without a usable date. Such records are part
    // of the total count above, so the text names them separately.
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

// Each check that fails shows its own message and returns false before ShowArchive is reached, so
// a bad file leaves the current chart and its path alone.
bool ArchiveChartWindow::OpenFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        ShowError(QString::fromUtf8("Файл «%1» не найден.").arg(path));
        return false;
    }
    // Only a plain file: opening a pipe would wait for a writer, a device may never end.
    if (!info.isFile()) {
        ShowError(QString::fromUtf8("«%1» — не файл.").arg(path));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowError(
            QString::fromUtf8("Не удалось открыть файл «%1»: %2.").arg(path, file.errorString()));
        return false;
    }
    // Reads one byte past the limit, which tells a file of exactly 67108864 bytes, still accepted,
    // from a larger one without loading the rest of it.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        ShowError(
            QString::fromUtf8("Не удалось прочитать файл «%1»: %2.").arg(path, file.errorString()));
        return false;
    }
    if (bytes.size() > kMaxFileBytes) {
        ShowError(QString::fromUtf8("Файл «%1» больше %2 МБ: это не файл архива.")
                      .arg(path)
                      .arg(kMaxFileBytes / (1024 * 1024)));
        return false;
    }
    const ArchiveFileResult result = ParseArchiveFile(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
        path.toStdString());
    // The parser returns either an error or an archive; the error case has to leave here, as
    // std::get below throws on the wrong alternative.
    if (const auto* error = std::get_if<ArchiveFileError>(&result)) {
        ShowError(Q(error->Text()));
        return false;
    }
    const ArchiveFile& archive = std::get<ArchiveFile>(result);
    if (!ShowArchive(archive.table, archive.serialNumber,
                     QString::fromUtf8("Файл «%1»").arg(info.fileName())))
        return false;
    // Stored as an absolute path, so the folder offered by the next dialog and the suggested PNG
    // name do not depend on the current directory.
    sourcePath_ = info.absoluteFilePath();
    return true;
}

// Brings the whole window in line with table_ and data_: times first, then labels, axis ranges and
// zoom history, and the points last. The hover goes first because its record number belongs to the
// former table.
void ArchiveChartWindow::Rebuild() {
    HoverEnd();
    // One entry per record, so points can look up their time by record number. A record without a
    // date keeps 0 and takes no part in the time range below.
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
    // Listed in the order of Series, which indexes this array. Flow has no field of its own in the
    // archive, so its unit comes from the work volume: "м3" gives "м3/ч".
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

    // The constructor calls this with an empty table whose archive number need not be a chartable
    // one; 0 keeps the index into kTimeFormats valid.
    const int archive = IsChartableArchive(table_.archive) ? table_.archive : 0;
    timeAxis_->setFormat(QString::fromLatin1(kTimeFormats[archive]));
    timeAxis_->setTitleText(FieldOr(names, kDateTimeField, "Дата"));
    // value_or makes the first dated record both the earliest and the latest, and later ones widen
    // the range. No order of the records is assumed here.
    std::optional<std::int64_t> first, last;
    for (const std::optional<std::int64_t>& time : data_.recordTimes) {
        if (!time) continue;
        first = std::min(first.value_or(*time), *time);
        last = std::max(last.value_or(*time), *time);
    }
    if (first) {
        // Whole hours for up to three days of hourly records, whole days otherwise.
        constexpr std::int64_t kHour = 3600, kDay = 24 * kHour;
        // Hourly records spanning 48 hours (172800 s) are under the limit of 259200 s and use
        // whole hours; a month of them uses whole days, as do the other archives at any length.
        const TimeScale scale = RoundTimeScale(
            *first, *last, archive == kHourlyArchive && *last - *first <= 3 * kDay ? kHour : kDay);
        timeAxis_->setTickCount(scale.ticks);
        timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(LocalMsecs(scale.from)),
                            QDateTime::fromMSecsSinceEpoch(LocalMsecs(scale.to)));
    } else {
        // Without a single dated record the axis still needs a range of some length, so it shows
        // one day from now.
        const QDateTime now = QDateTime::currentDateTime();
        timeAxis_->setTickCount(5);
        timeAxis_->setRange(now, now.addDays(1));
    }
    for (QValueAxis* axis : {volumeAxis_, flowAxis_, pressureAxis_, temperatureAxis_})
        FitValueAxis(axis);
    // The stored ranges belong to the former data. They go before UpdateVisibility, which sets the
    // Back button from this list.
    zoomHistory_.clear();
    UpdateVisibility();
}

// Filling, fitting the axis and hovering all ask here which values a series stands for, so they
// agree when the running total is switched. The total affects just the two volumes.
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

// The two volumes share one axis and so can be compared on one scale; FitValueAxis takes the
// values of both into account. The default case is flow.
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

// Drops the points given to the chart as well as the full set kept in points_. Resetting filled_
// makes UpdateVisibility load the series again when it is ticked.
void ArchiveChartWindow::ClearSeries(Series series) {
    lines_[series]->clear();
    marks_[series]->clear();
    points_[series].clear();
    filled_[series] = false;
    shownFor_[series] = {};
    // The title tells increase from running total, so it is renewed whenever a volume series is
    // emptied. This covers both a new archive and a change of TotalBox.
    if (AxisOf(series) == volumeAxis_) {
        volumeAxis_->setTitleText((TotalBox->isChecked()
                                       ? QString::fromUtf8("Нарастающий итог, ")
                                       : QString::fromUtf8("Прирост за запись, ")) +
                                  FieldOr(table_.units, kWorkVolumeField, "м3"));
    }
}

// Loads a series from data_: the full line goes to points_, from which ShowLine draws a thinned
// copy, and the marks go straight to the chart without thinning.
void ArchiveChartWindow::FillSeries(Series series) {
    const std::vector<ArchivePoint>& points = data_.Of(QuantityOf(series));
    // One flag per record makes the test in the loop a plain lookup instead of a search through
    // the abnormal records for each point.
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
    // The points are new even if the time range and width are not; without the reset ShowLine
    // could take the line as already drawn and return.
    shownFor_[series] = {};
    ShowLine(series);
}

int ArchiveChartWindow::Columns() const {
    // Before the first layout the plot area is not yet its size; the smallest number of columns
    // covers a plot that wide, and a wider plot asks again when it is laid out.
    constexpr int kFewest = 800, kMost = 4000;
    // A plot 620 pixels wide asks for 800 columns, one of 1300 for 1300, and one of 5000 for 4000.
    return std::clamp(static_cast<int>(chart_->plotArea().width()), kFewest, kMost);
}

void ArchiveChartWindow::ShowLine(Series series) {
    // The visible time range and the column count are all that the thinned line depends on besides
    // its points, so together they tell whether it has to be made again.
    const LineView view{timeAxis_->min().toMSecsSinceEpoch(), timeAxis_->max().toMSecsSinceEpoch(),
                        Columns()};
    if (view == shownFor_[series]) return;
    shownFor_[series] = view;
    // One replace, not an append per point: each change lays the series out again, and the
    // series strokes every point it holds to find its shape.
    lines_[series]->replace(DecimatedLine(points_[series], static_cast<double>(view.from),
                                          static_cast<double>(view.to), view.columns));
}

// Gathers several changes into one redraw: the first call sets the flag and starts a zero timer,
// and further calls return until that timer has run from the event loop. With the window as its
// context, the timer's function is not called after the window is gone.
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

// Fits an axis to the full data of every series on it, regardless of the current zoom.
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
    // Read back from the axis, because applyNiceNumbers may have moved the ends to round numbers.
    // The TotalBox handler stores this result in the zoom history.
    return {axis->min(), axis->max()};
}

// Applies the ticks to lines, marks and axes. A series is loaded the first time it is shown after
// being cleared, which spares the chart laying out points nobody looks at.
void ArchiveChartWindow::UpdateVisibility() {
    for (int s = 0; s < kSeriesCount; ++s) {
        const bool shown = SeriesBoxes[s]->isChecked();
        if (shown && !filled_[s]) FillSeries(static_cast<Series>(s));
        lines_[s]->setVisible(shown);
        // Hides the marks of a series that has no abnormal points.
        marks_[s]->setVisible(shown && marks_[s]->count() > 0);
    }
    for (QValueAxis* axis : {volumeAxis_, flowAxis_, pressureAxis_, temperatureAxis_}) {
        // An axis stays as long as one of its series is ticked, so the volume axis disappears only
        // when both volumes are off.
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

// ---------------------------------------------------------------------------------------------
// Zoom

ArchiveChartWindow::AxisRanges ArchiveChartWindow::CurrentRanges() const {
    AxisRanges ranges{timeAxis_->min(), timeAxis_->max(), {}};
    // The order volume, flow, pressure, temperature is relied on elsewhere: ApplyRanges reads the
    // list back by position, and the TotalBox handler writes entry 0.
    for (const QValueAxis* axis : {volumeAxis_, flowAxis_, pressureAxis_, temperatureAxis_})
        ranges.values.emplace_back(axis->min(), axis->max());
    return ranges;
}

// Expects ranges made by CurrentRanges, with one pair for each of the four value axes. The new
// time range schedules the thinning of the lines, which runs after all the axes are set.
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
    // Saved before the zoom, so each entry is the view to return to and the first one is the view
    // before any zoom.
    zoomHistory_.push_back(CurrentRanges());
    chart_->zoomIn(rect);
    BackButton->setEnabled(true);
}

// Undoes one step. After three zooms the list holds the full view and the first two zooms, so this
// returns to the second.
void ArchiveChartWindow::ZoomBack() {
    if (zoomHistory_.empty()) return;
    HoverEnd();
    ApplyRanges(zoomHistory_.back());
    zoomHistory_.pop_back();
    BackButton->setEnabled(!zoomHistory_.empty());
}

// Jumps to the oldest entry, the full view, and drops the steps between. An empty list means there
// is no zoom to undo.
void ArchiveChartWindow::ZoomReset() {
    if (zoomHistory_.empty()) return;
    HoverEnd();
    ApplyRanges(zoomHistory_.front());
    zoomHistory_.clear();
    BackButton->setEnabled(false);
}

// ---------------------------------------------------------------------------------------------
// Hover

void ArchiveChartWindow::HoverAt(const QPointF& chartPosition, const QPoint& globalPosition) {
    std::optional<std::size_t> nearest;
    // The limit shrinks with each nearer point found. After a point 3 pixels away, the next series
    // is searched just 3 pixels to either side.
    double best = kHoverDistance;
    if (chart_->plotArea().contains(chartPosition)) {
        for (int s = 0; s < kSeriesCount; ++s) {
            QLineSeries* line = lines_[s];
            if (!line->isVisible()) continue;
            // Points lie in record order, which is the order of time for the meter's archives;
            // the window of candidates is found by time, then measured on the screen.
            const QPointF from = chart_->mapToValue(chartPosition - QPointF(best, 0), line);
            const QPointF to = chart_->mapToValue(chartPosition + QPointF(best, 0), line);
            // Searches the full data and not the thinned line, so a record can be found even if
            // its point was left out of the drawing.
            const std::vector<ArchivePoint>& points = data_.Of(QuantityOf(static_cast<Series>(s)));
            const auto timeOf = [this](const ArchivePoint& p) {
                return static_cast<double>(recordMsecs_[p.record]);
            };
            // Skips to the first point inside the time window by binary search, so a mouse move
            // does not measure every record. This relies on the times not decreasing from point to
            // point.
            auto it = std::lower_bound(
                points.begin(), points.end(), from.x(),
                [&timeOf](const ArchivePoint& p, double x) { return timeOf(p) < x; });
            for (; it != points.end() && timeOf(*it) <= to.x(); ++it) {
                const QPointF at = chart_->mapToPosition(QPointF(timeOf(*it), it->value), line);
                const double distance =
                    std::hypot(at.x() - chartPosition.x(), at.y() - chartPosition.y());
                // At an equal distance the later point wins, and a later series wins over an
                // earlier one.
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
    // The text is composed when the mouse reaches another record; moves near the same one reuse it
    // and just show the tooltip at the new position.
    if (nearest != hoveredRecord_) {
        hoveredRecord_ = nearest;
        hoverText_ = RecordText(*nearest);
    }
    // The pre tag keeps the spaces that align the columns, and escaping keeps characters such as <
    // in the archive's text from being read as markup.
    QString html = QStringLiteral("<pre>") + hoverText_.toHtmlEscaped() + QStringLiteral("</pre>");
    QToolTip::showText(globalPosition, html, chartView_);
}

void ArchiveChartWindow::HoverEnd() {
    // Does nothing when no record is hovered, so callers can use it freely and a tooltip shown by
    // some other control is not hidden.
    if (!hoveredRecord_) return;
    hoveredRecord_.reset();
    hoverText_.clear();
    QToolTip::hideText();
}

// Sets the field names, if there are any, above the values with the same column widths, so that
// they line up. The record must be a valid index into table_.records.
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

// ---------------------------------------------------------------------------------------------
// Files

void ArchiveChartWindow::ChooseFileToOpen() {
    // Starts in the folder of the file on show, then in the results folder if it exists under the
    // current directory, and otherwise in the current directory itself.
    QString folder = sourcePath_.isEmpty() ? QString() : QFileInfo(sourcePath_).absolutePath();
    if (folder.isEmpty()) {
        const QDir results(QString::fromLatin1(kResultFolderName));
        folder = results.exists() ? results.absolutePath() : QDir::currentPath();
    }
    const std::optional<QString> path =
        ShowOpenFileDialog(this, QString::fromUtf8("Открыть файл архива"), folder,
                           QString::fromUtf8("Архивы ТРВ-4 (*_h_*.txt *_d_*.txt *_m_*.txt);;"
                                             "Текстовые файлы (*.txt);;Все файлы (*)"));
    if (path) OpenFile(*path);
}

// A chart from a file is offered beside it under the same name. Only the last suffix is replaced,
// so "a.b.txt" gives "a.b.png". Other charts are named after the serial number and the kind of
// archive, in the current directory.
QString ArchiveChartWindow::SuggestedPngName() const {
    if (!sourcePath_.isEmpty()) {
        const QFileInfo source(sourcePath_);
        return source.absoluteDir().filePath(source.completeBaseName() + QStringLiteral(".png"));
    }
    const int archive = IsChartableArchive(table_.archive) ? table_.archive : 0;
    return QDir::current().filePath(Q(SerialText(serialNumber_)) +
                                    QString::fromLatin1(KindSuffix(ArchiveResultKind(archive))) +
                                    QStringLiteral("_chart.png"));
}

void ArchiveChartWindow::ChooseFileToSavePng() {
    std::optional<QString> path =
        ShowSaveFileDialog(this, QString::fromUtf8("Сохранить график"), SuggestedPngName(),
                           QString::fromUtf8("Рисунок PNG (*.png)"));
    if (!path) return;
    // "chart.PNG" is kept as typed, while "chart" becomes "chart.png" and "chart.jpg" becomes
    // "chart.jpg.png".
    if (!path->endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
        *path += QStringLiteral(".png");
    SavePng(*path);
}

bool ArchiveChartWindow::SavePng(const QString& path) {
    HoverEnd();
    // Takes the chart view as it stands, with its present size, zoom and ticked series; the
    // buttons and check boxes are not in the picture.
    const QImage picture = chartView_->grab().toImage();
    // Written beside the target and renamed over it, so a failed write leaves an older file.
    QSaveFile file(path);
    QImageWriter writer(&file, "png");
    // Each step runs only if the one before it succeeded, and the target is replaced no earlier
    // than commit.
    if (!file.open(QIODevice::WriteOnly) || !writer.write(picture) || !file.commit()) {
        // An error of the file itself, such as a full disk, says more than the writer's, so the
        // writer's text is used when the file reports none.
        const QString reason =
            file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
        file.cancelWriting();
        ShowError(
            QString::fromUtf8("Не удалось сохранить рисунок в файл «%1»: %2.").arg(path, reason));
        return false;
    }
    return true;
}

// The first item decides: unless it is a local file, the drag is not accepted.
void ArchiveChartWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.front().isLocalFile()) event->acceptProposedAction();
}

void ArchiveChartWindow::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.front().isLocalFile()) return;
    event->acceptProposedAction();
    // Only the first of several dropped files is opened, since the window shows one archive at a
    // time.
    OpenFile(urls.front().toLocalFile());
}

void ArchiveChartWindow::ShowError(const QString& text) {
    ShowErrorBox(this, QString::fromLatin1(kCaption), text);
}

bool ChartWindowAvailable() {
    return true;
}

// Returns the window as its base class, so the caller needs neither this class nor the Qt Charts
// headers.
ChartWindow* CreateChartWindow(QWidget* parent) {
    return new ArchiveChartWindow(parent);
}

}  // namespace trv4
