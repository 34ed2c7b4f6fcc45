/*
 * Runs the main window's StartReading with the reading itself replaced by a recorder, so no meter
 * is needed. Each test fills in the fields, starts, and then compares the window's state with the
 * snapshots taken at the moment a reading would have begun. This separates what StartReading
 * prepares beforehand (access codes, period, progress panel, timer, stop flag) from what is left
 * afterwards. Refusals show up as error boxes collected by the base fixture, with no snapshot at
 * all.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>

#include "UiFixture.h"
#include "protocol/Settings.h"

namespace trv4::test {
namespace {

// Decodes the literal as UTF-8, so that Cyrillic text compares correctly with the QString an error
// box was given.
QString U(const char* text) {
    return QString::fromUtf8(text);
}

class StartCommandTest : public UiTest {
protected:
    // The base set-up has to come first: it switches to the temporary folder and configuration and
    // hooks the dialogs, while the first Window() call below already creates and shows the window.
    void SetUp() override {
        UiTest::SetUp();
        Window().ReadingOverride = [this](ReadingChoice kind) {
            MainWindow& w = Window();
            // The snapshot is taken before the panel is changed and before onReading runs, so
            // neither can alter what is recorded for this reading.
            readings.push_back({kind, w.archiveCombo->currentIndex(), w.PanelText(1),
                                w.elapsedTimer->isActive(),
                                w.Context().Exchange.StopRequested.load()});
            // Leaves progress text behind as a real reading would. In a sequence, the next
            // snapshot can then hold an empty panel only if StartReading cleared it again.
            w.SetPanelText(1, "Прочитано: 1 из 1");
            if (onReading) onReading(kind);
        };
    }

    // The window's state at the entry to one reading; archiveIndex shows whether the archive list
    // moves along with a sequence.
    struct Reading {
        ReadingChoice kind;
        int archiveIndex;
        std::string panel1;
        bool timerRunning;
        bool stopRequested;
    };
    std::vector<Reading> readings;
    // Optional per-test step inside the reading, used to stop the timer or to press stop midway.
    std::function<void(ReadingChoice)> onReading;
};

TEST_F(StartCommandTest, ChecksSerialNumberAndYearBeforeAnythingChanges) {
    MainWindow& w = Window();
    const int thisYear = QDate::currentDate().year();
    // An accepted pair gives serial plus year, padded with zeros to at least five digits: 0 + 2010
    // gives 02010, 12345 + 2007 gives 14352. The rows sit on both sides of each limit: 2006 is
    // refused and 2007 accepted, this year is accepted and the next refused. The largest 32-bit
    // serial plus 2010 gives 2147485657, so the sum must not wrap at the signed 32-bit limit.
    const struct {
        std::string serial;
        std::string year;
        std::string derived;  // empty: refused
    } cases[] = {
        {"999999", "2010", ""},
        {"0", "2010", "02010"},
        {"12345", "2006", ""},
        {"12345", "2007", "14352"},
        {"1", std::to_string(thisYear), "0" + std::to_string(thisYear + 1)},
        {"1", std::to_string(thisYear + 1), ""},
        {"12a", "2010", ""},         // not a number counts as 999999
        {"+-5", "2010", ""},         // one sign at most
        {"7", "", ""},               // not a number counts as year 0
        {"2147483648", "2010", ""},  // beyond 32 bits: not a number
        {"2147483647", "2010", "2147485657"},
        {"99999", "2020", "102019"},  // six digits stay six
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial + " / " + c.year);
        const bool accepted = !c.derived.empty();
        errors.clear();
        readings.clear();
        // Two different marks, put back for each row because the window is shared: a refused start
        // must leave both codes exactly as they were.
        w.Context().DerivedAccessCode = "kept";
        w.Context().Exchange.AccessCode = "kept!";
        w.serialNumberEdit->setText(QString::fromStdString(c.serial));
        w.yearEdit->setText(QString::fromStdString(c.year));

        w.StartReading();

        if (accepted) {
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(w.Context().DerivedAccessCode, c.derived);
            EXPECT_EQ(w.Context().Exchange.AccessCode, DefaultAccessCode());
            ASSERT_EQ(readings.size(), 1u);
            EXPECT_EQ(readings[0].kind, ReadingChoice::Current());
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].caption, "TRV4_Monitor");
            EXPECT_EQ(errors[0].text, U("Неверный заводской номер или год изготовления счётчика!"));
            EXPECT_EQ(w.Context().DerivedAccessCode, "kept");
            EXPECT_EQ(w.Context().Exchange.AccessCode, "kept!");
            EXPECT_TRUE(readings.empty());
        }
    }
}

TEST_F(StartCommandTest, CurrentDataPageClearsTheStopRequestAndLeavesTheTimerAlone) {
    MainWindow& w = Window();
    w.serialNumberEdit->setText("7");
    w.yearEdit->setText("2010");
    w.SetPanelText(0, "00:01:02");
    w.SetPanelText(1, "Прочитано: 5 из 9");
    // A copy of the start time, to show that reading current data does not restart the clock
    // behind the elapsed time.
    const auto startTime = w.ReadStartTime;
    w.Context().Exchange.StopRequested = true;  // left from a stopped reading

    w.StartReading();

    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0].kind, ReadingChoice::Current());
    EXPECT_FALSE(readings[0].stopRequested);
    EXPECT_FALSE(readings[0].timerRunning);
    EXPECT_EQ(readings[0].panel1, "Прочитано: 5 из 9");
    EXPECT_EQ(w.ReadStartTime, startTime);
    EXPECT_EQ(w.PanelText(0), "00:01:02");
}

TEST_F(StartCommandTest, ArchivePageFormsThePeriodAndReadsTheChosenArchive) {
    MainWindow& w = Window();
    w.serialNumberEdit->setText("7");
    w.yearEdit->setText("2010");
    w.pages->setCurrentIndex(1);
    w.archiveCombo->setCurrentIndex(2);
    // The fields give no seconds, and the period is expected with 00 for them: 07:59 becomes
    // 07:59:00.
    w.fromDateEdit->setDate(QDate(2009, 10, 21));
    w.fromTimeEdit->setTime(QTime(10, 0));
    w.toDateEdit->setDate(QDate(2009, 11, 2));
    w.toTimeEdit->setTime(QTime(7, 59));
    w.SetPanelText(1, "old");
    w.Context().Exchange.StopRequested = true;

    // Taken just before the start, so a ReadStartTime left from earlier would fail the comparison
    // below.
    const auto before = std::chrono::system_clock::now();
    w.StartReading();

    EXPECT_EQ(w.Context().RangeFrom, "2009-10-21,10:00:00");
    EXPECT_EQ(w.Context().RangeTo, "2009-11-02,07:59:00");
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0].kind, ReadingChoice::Archive(kMonthlyArchive));
    EXPECT_EQ(readings[0].panel1, "");
    EXPECT_TRUE(readings[0].timerRunning);
    EXPECT_FALSE(readings[0].stopRequested);
    EXPECT_GE(w.ReadStartTime, before);
    // The recorder does not end the reading, so the timer started for it is still running here.
    w.elapsedTimer->stop();

    // The whole archive: no period at all.
    readings.clear();
    // The date fields and the previous RangeFrom and RangeTo are still filled, so empty values
    // below prove that the tick overrides the one and clears the other.
    w.wholeArchiveCheck->setChecked(true);
    w.archiveCombo->setCurrentIndex(0);
    w.StartReading();
    EXPECT_EQ(w.Context().RangeFrom, "");
    EXPECT_EQ(w.Context().RangeTo, "");
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0].kind, ReadingChoice::Archive(kHourlyArchive));
    w.elapsedTimer->stop();
}

TEST_F(StartCommandTest, AllArchivesAreReadInTurnEachFromAFreshStart) {
    MainWindow& w = Window();
    w.serialNumberEdit->setText("7");
    w.yearEdit->setText("2010");
    w.pages->setCurrentIndex(1);
    w.allArchivesCheck->setChecked(true);
    onReading = [&](ReadingChoice) {
        // With the timer stopped after each archive, timerRunning in the next snapshot proves a
        // new start and not a leftover one.
        w.StopTimer();  // as the end of every reading does
        w.Context().Exchange.StopRequested = false;
    };

    w.StartReading();

    ASSERT_EQ(readings.size(), 4u);
    const ReadingChoice order[] = {
        ReadingChoice::Archive(kHourlyArchive), ReadingChoice::Archive(kDailyArchive),
        ReadingChoice::Archive(kMonthlyArchive), ReadingChoice::Archive(kChangesArchive)};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(readings[k].kind, order[k]);
        EXPECT_EQ(readings[k].archiveIndex, k);
        EXPECT_EQ(readings[k].panel1, "");  // cleared before each archive
        EXPECT_TRUE(readings[k].timerRunning);
    }
    EXPECT_EQ(w.Context().RangeFrom, "");  // "весь архив" is ticked with it
}

TEST_F(StartCommandTest, StopDuringTheSecondArchiveEndsTheSequence) {
    MainWindow& w = Window();
    w.serialNumberEdit->setText("7");
    w.yearEdit->setText("2010");
    w.pages->setCurrentIndex(1);
    w.allArchivesCheck->setChecked(true);
    onReading = [&](ReadingChoice kind) {
        // Stop arrives while the second of four archives is being read. The flag is left set,
        // unlike in the test above, and it must keep the monthly and changes archives from
        // starting.
        if (kind == ReadingChoice::Archive(kDailyArchive)) w.StopReading();
        w.StopTimer();
    };

    w.StartReading();

    ASSERT_EQ(readings.size(), 2u);
    EXPECT_EQ(readings[1].kind, ReadingChoice::Archive(kDailyArchive));
    EXPECT_TRUE(w.Context().Exchange.StopRequested);
    EXPECT_FALSE(w.Reading());
}

TEST_F(StartCommandTest, StartButtonRunsOnlyWhenBothFieldsAreFilled) {
    MainWindow& w = Window();
    w.serialNumberEdit->setText("7");
    // The enabling rules run when the application goes idle, so each change of a field needs this
    // before the action or button is tried.
    Idle();
    w.startAction->trigger();  // disabled: nothing happens
    EXPECT_TRUE(readings.empty());

    w.yearEdit->setText("2010");
    Idle();
    // A real click reaches the action through the button, and does so only if the button was
    // enabled by the second field.
    QTest::mouseClick(w.startStopButton, Qt::LeftButton);
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace trv4::test
