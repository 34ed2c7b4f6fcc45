// The chart window on result files written by the program's own writer, offscreen: open and
// drop files, pick series, zoom and go back, hover over a record, save a PNG; and its button on
// the archive page of the main window.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>
#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>

#include "UiFixture.h"
#include "output/ResultFiles.h"
#include "protocol/Cp1251.h"
#include "records/ArchiveRecords.h"
#include "sim/SimMeter.h"
#include "ui/ArchiveChartView.h"
#include "ui/ArchiveChartWindow.h"

namespace trv4::test {
namespace {

// The literals in this file are UTF-8, including the Russian ones.
QString U(const char* text) {
    return QString::fromUtf8(text);
}

// The simulated meter's archive as the reading keeps it (UTF-8 fields).
ArchiveTable SimulatedArchive(int archive, std::size_t records, double abnormalShare = 0.2) {
    // The generator gives fields in the meter's Cp1251 encoding. They are converted here because
    // the tests compare this table directly with the UTF-8 one that the window reads back from a
    // file.
    const sim::ArchiveData data =
        sim::GenerateArchive(archive, records, 5, abnormalShare, "2026-12-15,23:00:00");
    const auto decoded = [](const std::vector<std::string>& fields) {
        std::vector<std::string> utf8;
        for (const auto& field : fields) utf8.push_back(Cp1251ToUtf8(field));
        return utf8;
    };
    ArchiveTable table;
    table.archive = archive;
    table.names = decoded(data.header);
    table.units = decoded(data.units);
    for (const auto& record : data.records) table.records.push_back(decoded(record));
    return table;
}

// The listing FinishRead saves for a reading of the whole archive, written by the program's
// own writer into TXT/TRV-4_007/ under the working folder.
std::filesystem::path WriteArchiveFile(const ArchiveTable& table, const std::string& name) {
    // Indexed by the archive number, 0 to 3, so the order matters.
    static const char* const kNameLines[4] = {
        "Месячный почасовой архив.", "Месячный посуточный архив.", "Годовой помесячный архив",
        "Архив изменений параметров."};
    const auto& widths = ArchiveColumnWidths(table.archive);
    // Five heading lines, then one line per record, then two closing lines: an archive of 3
    // records makes 10 lines. The test with the cut file counts on this.
    std::vector<std::string> lines = {"Счётчик ТРВ4, №007.", kNameLines[table.archive],
                                      "Все записи архива.", AlignedArchiveLine(table.names, widths),
                                      AlignedArchiveLine(table.units, widths)};
    for (const auto& record : table.records) lines.push_back(AlignedArchiveLine(record, widths));
    lines.push_back("Архив прочитан (00:02:01).");
    lines.push_back("Дата считывания: 15.12.2026 23:05:00.");
    const std::filesystem::path folder = std::filesystem::path("TXT") / "TRV-4_007";
    std::filesystem::create_directories(folder);
    // Made absolute because the path is later used as a file URL and compared with paths that the
    // window gives back.
    const std::filesystem::path path = std::filesystem::absolute(folder / name);
    WriteResultFile(path.string(), lines);
    return path;
}

// A path as Qt's file dialogs give it: with forward slashes on every system.
QString Q(const std::filesystem::path& path) {
    // Going through UTF-16 keeps non-ASCII folder names intact, whatever the system's narrow
    // encoding is.
    return QDir::fromNativeSeparators(QString::fromStdU16String(path.u16string()));
}

// The main window's chart window, as the chart window of this build.
ArchiveChartWindow* Chart(const MainWindow& w) {
    // Null when no chart window has been opened or when it is of another type, so callers first
    // check that a window exists.
    return dynamic_cast<ArchiveChartWindow*>(w.OpenedChartWindow());
}

// Stands in for the file dialogs: the hooks record what the window asked for and return an answer
// the test has chosen. The chart window is made on first use, so a test can prepare files and
// answers before it exists.
class ArchiveChartWindowTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The hook captures the fixture and reads openAnswer when it is called, so a test may set
        // the answer at any time before the click.
        OpenFileHook = [this](const QString& caption, const QString& folder) {
            openCaptions.push_back(caption);
            openFolders.push_back(folder);
            return openAnswer;
        };
        SaveFileHook = [this](const QString&, const QString& suggested) {
            saveSuggestions.push_back(suggested);
            return saveAnswer;
        };
    }
    void TearDown() override {
        // The window goes first, while the hooks and the base fixture still exist. The hooks hold
        // a pointer to this fixture, so they are cleared before it is gone.
        form_.reset();
        OpenFileHook = nullptr;
        SaveFileHook = nullptr;
        UiTest::TearDown();
    }

    ArchiveChartWindow& Form() {
        // Later calls return the same window with its state, so a test may call this repeatedly.
        if (!form_) {
            form_ = std::make_unique<ArchiveChartWindow>();
            form_->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
            // Short cuts reach the active window only.
            form_->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(form_.get()));
        }
        return *form_;
    }

    // Where a value point of a series lies in the chart view's viewport.
    static QPoint ViewportPosition(ArchiveChartWindow& form, QAbstractSeries* series,
                                   QPointF value) {
        // Three coordinate systems are crossed: the value becomes a point in the chart (the series
        // decides which axes apply), then in the scene, then in the viewport, where mouse events
        // are sent.
        const QPointF inChart = form.Chart()->mapToPosition(value, series);
        return form.ChartView()->mapFromScene(form.Chart()->mapToScene(inChart));
    }
    static QPoint PlotPosition(ArchiveChartWindow& form, double fx, double fy) {
        // fx and fy are fractions of the plot area, counted from its top left corner: (0, 0) is
        // that corner and (0.5, 0.5) the middle. The axes and margins lie outside it.
        const QRectF plot = form.Chart()->plotArea();
        const QPointF inChart(plot.left() + plot.width() * fx, plot.top() + plot.height() * fy);
        return form.ChartView()->mapFromScene(form.Chart()->mapToScene(inChart));
    }

    void Drop(QWidget& form, const QString& path) {
        // One mime object serves both events and has to outlive them, since the events only point
        // to it.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        const QPoint at = form.rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // sendEvent returns after the event has been handled, so the callers can check the result
        // at once. The enter event comes first, as in a real drag, and has to be accepted before a
        // drop makes sense.
        QApplication::sendEvent(&form, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &drop);
    }

    std::vector<QString> openCaptions, openFolders, saveSuggestions;
    std::optional<QString> openAnswer, saveAnswer;

private:
    std::unique_ptr<ArchiveChartWindow> form_;
};

std::size_t AbnormalCount(const ArchiveTable& table) {
    const StatusTables tables;
    // Uses the same rule for "abnormal" as the listing's situation texts: a record counts when it
    // has at least one text.
    return static_cast<std::size_t>(
        std::count_if(table.records.begin(), table.records.end(),
                      [&](const auto& r) { return !AbnormalSituationTexts(r, tables).empty(); }));
}

TEST_F(ArchiveChartWindowTest, OpenShowsTheFilesSeriesWithTheMetersNamesAndUnits) {
    const ArchiveTable table = SimulatedArchive(0, 48);
    const std::size_t abnormal = AbnormalCount(table);
    // Guards the test itself: with no abnormal record, the comparison of the marks below would
    // pass without proving anything.
    ASSERT_GT(abnormal, 0u);
    openAnswer = Q(WriteArchiveFile(table, "007_h_261215_230500.txt"));
    ArchiveChartWindow& form = Form();

    QTest::mouseClick(form.OpenButton, Qt::LeftButton);

    ASSERT_EQ(openFolders.size(), 1u);
    EXPECT_EQ(openFolders[0], Q(std::filesystem::absolute("TXT")));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(form.Table().records, table.records);
    EXPECT_EQ(form.windowTitle(), U("График: месячный почасовой архив, счётчик №007"));
    // Increases start at the second record; the quantities themselves at the first.
    EXPECT_EQ(form.LineSeries(ArchiveChartWindow::WorkVolume)->count(), 47);
    EXPECT_EQ(form.LineSeries(ArchiveChartWindow::Pressure)->count(), 48);
    // One mark for each record with a situation, not one for each situation.
    EXPECT_EQ(form.AbnormalMarks(ArchiveChartWindow::Pressure)->count(),
              static_cast<int>(abnormal));
    for (auto s : {ArchiveChartWindow::WorkVolume, ArchiveChartWindow::Pressure,
                   ArchiveChartWindow::Temperature})
        EXPECT_TRUE(form.LineSeries(s)->isVisible()) << s;
    for (auto s : {ArchiveChartWindow::StandardVolume, ArchiveChartWindow::Flow})
        EXPECT_FALSE(form.LineSeries(s)->isVisible()) << s;
    EXPECT_EQ(form.LineSeries(ArchiveChartWindow::Pressure)->name(), U("P, кПа"));
    EXPECT_EQ(form.SeriesBoxes[ArchiveChartWindow::Temperature]->text(), U("T, °C"));
    // Each point at its record's date and time (the hourly records lie an hour apart).
    const QList<QPointF> pressure = form.LineSeries(ArchiveChartWindow::Pressure)->points();
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(pressure.back().x())),
              QDateTime(QDate(2026, 12, 15), QTime(23, 0)));
    // 48 hourly records have 47 gaps between them, and the axis counts in milliseconds.
    EXPECT_EQ(pressure.back().x() - pressure.front().x(), 47.0 * 3600 * 1000);
    // Field 3 of an hourly record is the pressure, so the plotted value is the one in the file,
    // not rescaled.
    EXPECT_EQ(pressure.back().y(), std::stod(table.records.back()[3]));
    EXPECT_TRUE(form.SourceLabel->text().contains(U("записей: 48")));
}

TEST_F(ArchiveChartWindowTest, CheckBoxesPickTheSeriesAndTheTotalReplacesTheIncrease) {
    const ArchiveTable table = SimulatedArchive(0, 24);
    ArchiveChartWindow& form = Form();
    ASSERT_TRUE(form.OpenFile(Q(WriteArchiveFile(table, "007_h_261215_230500.txt"))));
    QLineSeries* flow = form.LineSeries(ArchiveChartWindow::Flow);

    QTest::mouseClick(form.SeriesBoxes[ArchiveChartWindow::Flow], Qt::LeftButton);
    EXPECT_TRUE(flow->isVisible());
    // The flow, like the increase, needs a preceding record: 24 records give 23 points.
    EXPECT_EQ(flow->count(), 23);
    // Keyboard: Space on the focused box takes the series away again.
    form.SeriesBoxes[ArchiveChartWindow::Flow]->setFocus();
    QTest::keyClick(form.SeriesBoxes[ArchiveChartWindow::Flow], Qt::Key_Space);
    EXPECT_FALSE(flow->isVisible());

    QTest::mouseClick(form.TotalBox, Qt::LeftButton);
    const QList<QPointF> total = form.LineSeries(ArchiveChartWindow::WorkVolume)->points();
    // The running total has a point for the first record too, where it is 0, so the same series
    // grows from 23 points to 24 when the box is ticked.
    ASSERT_EQ(total.size(), 24);
    EXPECT_EQ(total.front().y(), 0.0);
    // The total must end at the last meter reading minus the first one (field 1). The tolerance
    // allows for rounding in the floating-point sums.
    EXPECT_NEAR(total.back().y(),
                std::stod(table.records.back()[1]) - std::stod(table.records.front()[1]), 1e-6);
}

TEST_F(ArchiveChartWindowTest, DroppedFilesOpenAndFilesNotOursAreReportedWithTheirLine) {
    ArchiveChartWindow& form = Form();
    const ArchiveTable daily = SimulatedArchive(1, 31);
    Drop(form, Q(WriteArchiveFile(daily, "007_d_261215_230500.txt")));
    ASSERT_TRUE(errors.empty());
    EXPECT_EQ(form.Table().archive, 1);
    EXPECT_EQ(form.Table().records.size(), 31u);

    // A CSV export, a file cut short and the parameter-changes archive leave the chart as it is.
    WriteBytes("export.csv", "N;Vr\r\n1;2\r\n");
    const std::string hourly = ReadBytes(WriteArchiveFile(SimulatedArchive(0, 3), "007_h_1.txt"));
    WriteBytes("cut.txt", hourly.substr(0, hourly.size() - 20));
    // This file is complete and in the right format; it is refused for its kind of archive alone.
    const std::filesystem::path changes = WriteArchiveFile(SimulatedArchive(3, 3), "007_c_1.txt");
    struct Case {
        QString path;
        QString expected;
    } cases[] = {
        {Q(std::filesystem::absolute("export.csv")), U("», строка 1: это не файл результатов")},
        {Q(std::filesystem::absolute("cut.txt")), U("», строка 10: файл обрезан")},
        {Q(changes), U("не архив изменений параметров")},
        {Q(std::filesystem::absolute("missing.txt")), U("не найден")},
        {Q(std::filesystem::absolute("TXT")), U("не файл")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Cleared for each case, so that exactly one message has to come from this drop.
        errors.clear();
        Drop(form, c.path);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].caption, U("TRV4_Monitor"));
        EXPECT_TRUE(errors[0].text.contains(QFileInfo(c.path).fileName()))
            << errors[0].text.toStdString();
        EXPECT_TRUE(errors[0].text.contains(c.expected)) << errors[0].text.toStdString();
        // The daily archive opened at the start is still there with its 31 points, so a refused
        // file must not clear or half replace the chart.
        EXPECT_EQ(form.Table().archive, 1);
        EXPECT_EQ(form.LineSeries(ArchiveChartWindow::Pressure)->count(), 31);
    }
}

TEST_F(ArchiveChartWindowTest, DraggedRectangleZoomsInAndRightClickOrBackGoesBack) {
    ArchiveChartWindow& form = Form();
    ASSERT_TRUE(form.OpenFile(Q(WriteArchiveFile(SimulatedArchive(0, 48), "007_h_1.txt"))));
    QWidget* viewport = form.ChartView()->viewport();
    QDateTimeAxis* time = form.TimeAxis();
    const QDateTime fullMin = time->min(), fullMax = time->max();
    EXPECT_FALSE(form.BackButton->isEnabled());

    // A drag as a user makes it: press, a move halfway, a move to the end, release. The events go
    // to the viewport, the widget that gets the mouse in a graphics view.
    const auto drag = [&](QPoint from, QPoint to) {
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(viewport, (from + to) / 2);
        QTest::mouseMove(viewport, to);
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, to);
    };
    drag(PlotPosition(form, 0.25, 0.1), PlotPosition(form, 0.75, 0.9));
    const auto fullSpan = static_cast<double>(fullMin.msecsTo(fullMax));
    const QDateTime zoomedMin = time->min(), zoomedMax = time->max();
    // From 0.25 to 0.75 of the width is half of the time span. The 2% leave room for rounding to
    // whole pixels.
    EXPECT_NEAR(static_cast<double>(zoomedMin.msecsTo(zoomedMax)), fullSpan * 0.5, fullSpan * 0.02);
    EXPECT_EQ(form.ZoomDepth(), 1u);
    EXPECT_TRUE(form.BackButton->isEnabled());

    // A click without dragging is not a rectangle.
    drag(PlotPosition(form, 0.5, 0.5), PlotPosition(form, 0.5, 0.5) + QPoint(1, 1));
    EXPECT_EQ(form.ZoomDepth(), 1u);

    QTest::mouseClick(viewport, Qt::RightButton, Qt::NoModifier, PlotPosition(form, 0.5, 0.5));
    EXPECT_EQ(time->min(), fullMin);
    EXPECT_EQ(time->max(), fullMax);
    EXPECT_EQ(form.ZoomDepth(), 0u);

    // The second rectangle is drawn inside the first zoom, so there are two steps to undo, and
    // Back must undo one at a time.
    drag(PlotPosition(form, 0.1, 0.1), PlotPosition(form, 0.9, 0.9));
    drag(PlotPosition(form, 0.1, 0.1), PlotPosition(form, 0.9, 0.9));
    ASSERT_EQ(form.ZoomDepth(), 2u);
    QTest::mouseClick(form.BackButton, Qt::LeftButton);
    EXPECT_EQ(form.ZoomDepth(), 1u);
    // Still later than the full range's start: one step back leads to the first zoom, not to the
    // whole archive.
    EXPECT_GT(time->min(), fullMin);
    // Keyboard: Backspace is the back button's short cut.
    QTest::keyClick(&form, Qt::Key_Backspace);
    // A button's short cut clicks it with a delay, so the result is awaited instead of checked at
    // once.
    EXPECT_TRUE(WaitUntil([&] { return form.ZoomDepth() == 0; }));
    EXPECT_EQ(time->min(), fullMin);
}

// A long archive holds more points than the plot has pixels: the lines carry what can be told
// apart, and after a zoom every point of the narrower range again.
TEST_F(ArchiveChartWindowTest, LongArchiveIsThinnedToThePlotAndRefinedWhenZoomedIn) {
    const ArchiveTable table = SimulatedArchive(0, 6000, 0.0);
    ArchiveChartWindow& form = Form();
    ASSERT_TRUE(form.OpenFile(Q(WriteArchiveFile(table, "007_h_1.txt"))));
    QLineSeries* pressure = form.LineSeries(ArchiveChartWindow::Pressure);
    // Between the two bounds: fewer points than records shows that the line was thinned, and more
    // than 100 that it still has a usable shape.
    EXPECT_LT(pressure->count(), 6000);
    EXPECT_GT(pressure->count(), 100);

    QWidget* viewport = form.ChartView()->viewport();
    // A strip from 0.45 to 0.5 of the width over the full height: about 5% of 6000 records, near
    // 300, few enough for the plot to show them all.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, PlotPosition(form, 0.45, 0.0));
    QTest::mouseMove(viewport, PlotPosition(form, 0.5, 1.0));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, PlotPosition(form, 0.5, 1.0));
    ASSERT_EQ(form.ZoomDepth(), 1u);
    const double from = static_cast<double>(form.TimeAxis()->min().toMSecsSinceEpoch());
    const double to = static_cast<double>(form.TimeAxis()->max().toMSecsSinceEpoch());
    std::vector<double> inRange;  // pressure of the records in the zoomed time range
    for (std::size_t i = 0; i < table.records.size(); ++i) {
        // The time of record i is computed from the hourly step. This relies on the line's first
        // point being the archive's first record, even while the chart is zoomed in.
        const double x = pressure->at(0).x() + 3600.0 * 1000 * static_cast<double>(i);
        if (x >= from && x <= to) inRange.push_back(std::stod(table.records[i][3]));
    }
    ASSERT_GT(inRange.size(), 100u);
    std::vector<double> shown;
    // The finer points may arrive some time after the mouse is released, so this is polled until
    // the counts match. The values are compared afterwards, where a mismatch is reported in
    // detail.
    const auto shownInRange = [&] {
        shown.clear();
        for (const QPointF& p : pressure->points())
            if (p.x() >= from && p.x() <= to) shown.push_back(p.y());
        return shown.size() == inRange.size();
    };
    ASSERT_TRUE(WaitUntil(shownInRange));
    EXPECT_EQ(shown, inRange);
}

TEST_F(ArchiveChartWindowTest, HoverOverAPointShowsItsRecordsLineAndSituations) {
    const ArchiveTable table = SimulatedArchive(0, 24, 0.3);
    ArchiveChartWindow& form = Form();
    ASSERT_TRUE(form.OpenFile(Q(WriteArchiveFile(table, "007_h_1.txt"))));
    const StatusTables tables;
    std::size_t record = 0;
    // Looks for the first record with a situation, so that the hover text has more to show than
    // the record's line. The assertion after the loop stops the test if there is none.
    while (record < table.records.size() &&
           AbnormalSituationTexts(table.records[record], tables).empty())
        ++record;
    ASSERT_LT(record, table.records.size());
    QLineSeries* pressure = form.LineSeries(ArchiveChartWindow::Pressure);
    // The pressure line has one point per record here, so the record's index is also the index of
    // its point. This would not hold for an increase, which starts one record later.
    const QPointF point = pressure->at(static_cast<int>(record));

    QTest::mouseMove(form.ChartView()->viewport(), ViewportPosition(form, pressure, point));

    ASSERT_EQ(form.HoveredRecord(), record);
    const QString text = form.HoverText();
    const auto& widths = ArchiveColumnWidths(0);
    // The text begins with the column names, aligned with the same widths as the record's line, so
    // that values stand under their names.
    EXPECT_TRUE(text.startsWith(QString::fromStdString(AlignedArchiveLine(table.names, widths))));
    EXPECT_TRUE(
        text.contains(QString::fromStdString(AlignedArchiveLine(table.records[record], widths))));
    for (const std::string& situation : AbnormalSituationTexts(table.records[record], tables))
        EXPECT_TRUE(text.contains(QString::fromStdString(situation))) << situation;

    // Away from every point: nothing.
    QTest::mouseMove(form.ChartView()->viewport(), QPoint(2, 2));
    EXPECT_FALSE(form.HoveredRecord().has_value());
}

TEST_F(ArchiveChartWindowTest, SavesAPngOfTheChartsSizeAndReportsAFolderThatIsNotThere) {
    ArchiveChartWindow& form = Form();
    ASSERT_TRUE(form.OpenFile(Q(WriteArchiveFile(SimulatedArchive(2, 12), "007_m_1.txt"))));
    form.resize(1000, 640);
    // Lets the resize and the new layout take effect before the picture is taken and the view
    // measured.
    Idle();

    saveAnswer = Q(std::filesystem::absolute("month"));  // no extension: PNG is added
    // A button's short cut clicks it the way a mouse would, after a moment.
    QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(WaitUntil([&] { return !saveSuggestions.empty(); }));
    // The suggestion is the opened file's own path with the extension changed to png.
    EXPECT_EQ(saveSuggestions[0], Q(std::filesystem::absolute("TXT/TRV-4_007/007_m_1.png")));
    EXPECT_TRUE(errors.empty());
    QImage picture;
    // Loaded by a relative name: the answer above was made absolute from the same working folder,
    // and the window added the extension.
    ASSERT_TRUE(picture.load(QStringLiteral("month.png"), "PNG"));
    // On a screen with scaling, the picture has more pixels than the view has units: a ratio of 2
    // doubles both sides.
    const QSize expected = form.ChartView()->size() * form.ChartView()->devicePixelRatio();
    EXPECT_EQ(picture.size(), expected);
    EXPECT_GT(expected.width(), 700);

    saveAnswer = Q(std::filesystem::absolute("no-such-folder/month.png"));
    QTest::mouseClick(form.SaveButton, Qt::LeftButton);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].text.contains(U("Не удалось сохранить рисунок в файл «")));
    EXPECT_TRUE(errors[0].text.contains(U("no-such-folder/month.png")));
    // A failed save must not create the missing folder as a side effect.
    EXPECT_FALSE(std::filesystem::exists("no-such-folder"));
}

// The button beside the archive list: the described controls keep their places, it is out of
// the Tab chain, named with its short cut, and enabled once an archive has been read.
TEST_F(ArchiveChartWindowTest, MainWindowButtonBesideTheArchiveListOpensTheArchiveReadLast) {
    MainWindow& w = Window();
    w.pages->setCurrentIndex(1);
    Idle();
    EXPECT_EQ(w.archiveCombo->geometry(), QRect(52, 24, 240, 21));
    EXPECT_EQ(w.fromLabel->x(), 352);
    const QRect button = w.chartButton->geometry();
    EXPECT_GE(button.left(), w.archiveCombo->geometry().right());
    EXPECT_LT(button.right(), w.fromLabel->x());
    EXPECT_EQ(button.center().y(), w.archiveCombo->geometry().center().y());
    EXPECT_EQ(w.chartButton->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(w.chartButton->toolTip().contains(QStringLiteral("Ctrl+G")));
    // Nothing has been read yet, so there is no archive to chart.
    EXPECT_FALSE(w.chartButton->isEnabled());

    // Tab still goes from the archive list to "весь архив".
    w.archiveCombo->setFocus();
    QTest::keyClick(w.archiveCombo, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.wholeArchiveCheck);

    const ArchiveTable table = SimulatedArchive(0, 10);
    // Takes the place of a real reading: it checks which archive was asked for and puts the
    // prepared table where a reading would leave its result.
    w.ReadingOverride = [&](ReadingChoice kind) {
        EXPECT_EQ(kind, ReadingChoice::Archive(kHourlyArchive));
        w.Context().Result.archive = table;
    };
    QTest::keyClicks(w.serialNumberEdit, "7");
    QTest::keyClicks(w.yearEdit, "2020");
    Idle();
    QTest::mouseClick(w.startStopButton, Qt::LeftButton);
    Idle();
    EXPECT_TRUE(w.chartButton->isEnabled());

    // Short cuts reach the active window only, so the main window has to be active before the key
    // is sent.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_G, Qt::ControlModifier);
    ASSERT_NE(w.OpenedChartWindow(), nullptr);
    EXPECT_TRUE(w.OpenedChartWindow()->isVisible());
    EXPECT_EQ(Chart(w)->Table().records, table.records);

    // The parameter-changes archive has nothing to chart.
    w.Context().Result.archive = SimulatedArchive(3, 3);
    // The button follows the archive in the result once the event loop has run, so the change is
    // not visible until after this call.
    Idle();
    EXPECT_FALSE(w.chartButton->isEnabled());
}

// A saved file dropped on the main window opens the chart without a reading first; a file that
// is not an archive is reported and opens nothing.
TEST_F(ArchiveChartWindowTest, FileDroppedOnTheMainWindowOpensInTheChart) {
    MainWindow& w = Window();
    const ArchiveTable daily = SimulatedArchive(1, 5);
    Drop(w, Q(WriteArchiveFile(daily, "007_d_261215_230500.txt")));
    ASSERT_NE(w.OpenedChartWindow(), nullptr);
    EXPECT_TRUE(w.OpenedChartWindow()->isVisible());
    EXPECT_EQ(Chart(w)->Table().records, daily.records);
    EXPECT_TRUE(errors.empty());

    // Hidden first, so that the last check can tell whether the refused file brought the window up
    // again.
    w.OpenedChartWindow()->hide();
    const std::filesystem::path foreign = std::filesystem::absolute("notes.txt");
    WriteBytes(foreign, "hello\r\n");
    Drop(w, Q(foreign));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].text.contains(QStringLiteral("notes.txt")));
    EXPECT_FALSE(w.OpenedChartWindow()->isVisible());
}

}  // namespace
}  // namespace trv4::test
