#include "ui/ArchiveChartWindow.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>

#include "platform/ProgramName.h"
#include "ui/ArchiveChartView.h"
#include "ui/Dialogs.h"

namespace trv4 {
namespace {

const char* const kCaption = kProgramName;

const QColor kSeriesColours[ArchiveChartWindow::kSeriesCount] = {
    QColor(31, 119, 180), QColor(44, 160, 44), QColor(148, 103, 189), QColor(255, 127, 14),
    QColor(23, 190, 207)};
const QColor kAbnormalColour(214, 39, 40);

}  // namespace

ArchiveChartWindow::ArchiveChartWindow(QWidget* owner) : ChartWindow(owner, Qt::Window) {
    setObjectName(QStringLiteral("chartWindow"));
    setWindowTitle(QString::fromUtf8("График архива"));
    setAcceptDrops(true);
    CreateControls();
    resize(960, 600);
    Rebuild();
}

ArchiveChartWindow::~ArchiveChartWindow() = default;

void ArchiveChartWindow::CreateControls() {
    const auto button = [this](const char* name, const char* text, const QKeySequence& keys,
                               const char* tip) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setShortcut(keys);
        b->setToolTip(QString::fromUtf8(tip) + QStringLiteral(" (") +
                      keys.toString(QKeySequence::NativeText) + QStringLiteral(")"));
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
    timeAxis_ = new QDateTimeAxis;
    volumeAxis_ = new QValueAxis;
    flowAxis_ = new QValueAxis;
    pressureAxis_ = new QValueAxis;
    temperatureAxis_ = new QValueAxis;
    chart_->addAxis(timeAxis_, Qt::AlignBottom);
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
        box->setChecked(s == WorkVolume || s == Pressure || s == Temperature);
        connect(box, &QCheckBox::toggled, this, &ArchiveChartWindow::UpdateVisibility);
        seriesLayout->addWidget(box);
        SeriesBoxes[s] = box;
    }
    TotalBox = new QCheckBox(QString::fromUtf8("Нарастающий итог"), seriesGroup);
    TotalBox->setObjectName(QStringLiteral("TotalBox"));
    TotalBox->setToolTip(
        QString::fromUtf8("Объёмы от первой записи, а не прирост за каждую запись"));
    connect(TotalBox, &QCheckBox::toggled, this, [this] {
        // The time range and the other axes stay as they are zoomed; the volumes are new.
        for (Series volume : {WorkVolume, StandardVolume}) ClearSeries(volume);
        const std::pair<double, double> fitted = FitValueAxis(volumeAxis_);
        for (AxisRanges& ranges : zoomHistory_) ranges.values[0] = fitted;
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

void ArchiveChartWindow::ShowError(const QString& text) {
    ShowErrorBox(this, QString::fromLatin1(kCaption), text);
}

bool ChartWindowAvailable() {
    return true;
}

ChartWindow* CreateChartWindow(QWidget* parent) {
    return new ArchiveChartWindow(parent);
}

}  // namespace trv4
