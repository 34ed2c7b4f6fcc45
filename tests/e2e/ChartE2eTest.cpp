// The chart of an archive read by the real window from the simulated meter: its button after
// the reading, and the saved file opened in the chart giving the very records the reading kept.
#include <QPushButton>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>

#include "E2eFixture.h"
#include "ui/ArchiveChartWindow.h"

namespace trv4::test {
namespace {

// OpenFileHook outlives a single test, while the function put into it below captures locals of the
// test body by reference. It is cleared before the base teardown so that nothing can call it after
// those locals are gone.
class ChartE2eTest : public E2eTest {
protected:
    void TearDown() override {
        OpenFileHook = nullptr;
        E2eTest::TearDown();
    }
};

TEST_F(ChartE2eTest, ArchiveReadInTheWindowAndItsSavedFileChartTheSameRecords) {
    sim::MeterConfig config = SmallMeter();
    // The first count is the archive read here, hence the twelve records and twelve points
    // expected below. The abnormal share has to be above zero, or there would be no marks to
    // compare.
    config.recordCounts = {12, 4, 3, 3};
    config.abnormalShare = 0.3;
    Meter(config);
    MainWindow& w = Prepared(1);
    QTest::mouseClick(w.wholeArchiveCheck, Qt::LeftButton);
    EXPECT_FALSE(w.chartButton->isEnabled());

    ClickStart(w);
    ASSERT_TRUE(errors.empty());
    ASSERT_TRUE(w.chartButton->isEnabled());
    QTest::mouseClick(w.chartButton, Qt::LeftButton);

    auto* chart = dynamic_cast<ArchiveChartWindow*>(w.OpenedChartWindow());
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(chart->isVisible());
    // A copy, so the comparison after the file is opened still has the reading's own records.
    const ArchiveTable read = *w.Context().Result.archive;
    ASSERT_EQ(read.records.size(), 12u);
    EXPECT_EQ(chart->Table().records, read.records);
    EXPECT_EQ(chart->LineSeries(ArchiveChartWindow::Pressure)->count(), 12);
    // Points and mark count are taken while the chart still shows the reading; the same series are
    // asked again once the file has replaced it.
    const QList<QPointF> fromReading = chart->LineSeries(ArchiveChartWindow::Pressure)->points();
    const int marks = chart->AbnormalMarks(ArchiveChartWindow::Pressure)->count();
    EXPECT_GT(marks, 0);

    const auto files = ResultFiles("_h");
    ASSERT_EQ(files.size(), 1u);
    std::vector<QString> folders;
    // Stands in for the file dialog: it notes the folder the window offers and answers with the
    // saved hourly file.
    OpenFileHook = [&](const QString&, const QString& folder) {
        folders.push_back(folder);
        return std::optional<QString>(QString::fromStdString(files[0].string()));
    };
    QTest::mouseClick(chart->OpenButton, Qt::LeftButton);

    EXPECT_TRUE(errors.empty());
    // Exactly one entry shows that the click asked for a file once, so the matches below come from
    // the opened file.
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0], QString::fromStdString(std::filesystem::absolute("TXT").string()));
    EXPECT_EQ(chart->Table().names, read.names);
    EXPECT_EQ(chart->Table().units, read.units);
    EXPECT_EQ(chart->Table().records, read.records);
    EXPECT_EQ(chart->LineSeries(ArchiveChartWindow::Pressure)->points(), fromReading);
    EXPECT_EQ(chart->AbnormalMarks(ArchiveChartWindow::Pressure)->count(), marks);
    EXPECT_TRUE(chart->windowTitle().contains(QStringLiteral("№007")));
}

}  // namespace
}  // namespace trv4::test
