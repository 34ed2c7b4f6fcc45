/*
 * Exercises the main window on its own: start state, layout, keyboard filtering, enabling rules,
 * message boxes and closing. Tests take the window from the fixture's Window(), act on it through
 * its widgets, synthetic key and mouse events or its own methods, then read back widget states,
 * panel texts and the shared Context(). The enabling rules run when the application goes idle, so
 * tests of them call Idle() between a change and its check. Boxes are answered and recorded by the
 * fixture's inputAnswer, inputs and errors. Where a reading has to be in progress, ReadingOverride
 * takes its place.
 */
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>

#include "UiFixture.h"
#include "ui/ShadowLabel.h"
#include "ui/StatusBar.h"

namespace trv4::test {
namespace {

using namespace std::chrono_literals;

// Wraps a UTF-8 literal for comparison with what Qt getters return. Accessors such as AppTitle()
// and PanelText() give text that is compared with plain literals and needs no wrapping.
QString U(const char* text) {
    return QString::fromUtf8(text);
}

TEST_F(UiTest, StartsWithEmptyFieldsDefaultsAndHiddenLogList) {
    // The clock is sampled on both sides of the window's creation because the hour may turn in
    // between: with 13:59:59 before and 14:00:00 after, either 13 or 14 is a correct default.
    const QTime before = QTime::currentTime();
    MainWindow& w = Window();
    const QTime after = QTime::currentTime();

    EXPECT_EQ(w.objectName(), "mainWindow");
    EXPECT_EQ(w.windowTitle(), U("Монитор параметров счётчика ТРВ-4"));
    EXPECT_EQ(w.AppTitle(), "TRV4_Monitor");
    EXPECT_EQ(w.size(), QSize(706, 544));
    // 701 x 578 outside, less the frame of the design: the client may not shrink below this.
    EXPECT_EQ(w.minimumSize(), QSize(693, 544));
    EXPECT_EQ(w.statusBar()->height(), 19);
    EXPECT_TRUE(std::filesystem::is_directory(Folder() / "TXT"));

    for (const char* name : {"serialNumberEdit",
                             "yearEdit",
                             "portCombo",
                             "startStopButton",
                             "infoButton",
                             "exitButton",
                             "pages",
                             "currentDataPage",
                             "archivePage",
                             "dateHeading",
                             "serialNumberLabel",
                             "archiveLabel",
                             "fromLabel",
                             "toLabel",
                             "yearLabel",
                             "timeHeading",
                             "archiveCombo",
                             "fromDateEdit",
                             "fromTimeEdit",
                             "toDateEdit",
                             "toTimeEdit",
                             "wholeArchiveCheck",
                             "allArchivesCheck",
                             "listing",
                             "statusPanels",
                             "meterGroup",
                             "portGroup",
                             "exchangeLogCombo"}) {
        EXPECT_NE(w.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    }
    // Seven rows, numbered from 0, each with a caption and a value. The lookup asks for
    // ShadowLabel, so a widget of another class under the same name fails too.
    for (int row = 0; row < 7; ++row) {
        EXPECT_NE(w.findChild<ShadowLabel*>(QStringLiteral("captionLabel%1").arg(row)), nullptr)
            << row;
        EXPECT_NE(w.findChild<ShadowLabel*>(QStringLiteral("valueLabel%1").arg(row)), nullptr)
            << row;
    }

    EXPECT_TRUE(w.serialNumberEdit->text().isEmpty());
    EXPECT_TRUE(w.yearEdit->text().isEmpty());
    Idle();
    EXPECT_FALSE(w.startAction->isEnabled());
    EXPECT_EQ(w.startStopButton->defaultAction(), w.startAction);
    // The port list depends on the machine running the test, so both outcomes are allowed: the
    // first port is selected if there is one, and -1 means an empty list.
    EXPECT_EQ(w.portCombo->currentIndex(), w.portCombo->PortCount() > 0 ? 0 : -1);
    EXPECT_TRUE(w.portCombo->isEditable());

    ASSERT_EQ(w.archiveCombo->count(), 4);
    EXPECT_EQ(w.archiveCombo->itemText(0), U("Месячный почасовой архив"));
    EXPECT_EQ(w.archiveCombo->itemText(3), U("Архив изменений параметров"));
    EXPECT_EQ(w.archiveCombo->currentIndex(), 0);
    EXPECT_FALSE(w.archiveCombo->isEditable());

    // The current clock hour of today.
    const int hour = w.fromTimeEdit->time().hour();
    EXPECT_TRUE(hour == before.hour() || hour == after.hour());
    // The default range covers one clock hour, for example 14:00 to 14:59. Comparing whole QTime
    // values also requires the seconds to be zero.
    EXPECT_EQ(w.fromTimeEdit->time(), QTime(hour, 0));
    EXPECT_EQ(w.toTimeEdit->time(), QTime(hour, 59));
    EXPECT_EQ(w.fromTimeEdit->displayFormat(), "HH:mm");
    EXPECT_EQ(w.fromDateEdit->date(), QDate::currentDate());
    EXPECT_EQ(w.toDateEdit->date(), QDate::currentDate());
    EXPECT_TRUE(w.fromDateEdit->calendarPopup());

    EXPECT_FALSE(w.exchangeLogCombo->isVisible());
    EXPECT_EQ(w.exchangeLogCombo->parentWidget(), w.statusPanels);
    EXPECT_EQ(w.exchangeLogCombo->count(), 0);
    EXPECT_EQ(w.pages->currentIndex(), 0);
    EXPECT_EQ(w.pages->tabText(0), U("Текущие данные"));
    EXPECT_EQ(w.pages->tabText(1), U("Архивные данные"));
    EXPECT_FALSE(w.elapsedTimer->isActive());
    EXPECT_EQ(w.elapsedTimer->interval(), 1000);

    EXPECT_EQ(w.PanelText(0), "00:00:00");
    EXPECT_EQ(w.PanelText(1), "");
    EXPECT_EQ(w.PanelText(2), "");
    EXPECT_EQ(w.statusPanels->PanelWidth(0), 60);
    EXPECT_EQ(w.statusPanels->PanelWidth(1), 134);
    // Panels are one pixel apart: 60 + 1 + 134 + 1 = 196. The log list tests use the same 196 as
    // the list's left edge.
    EXPECT_EQ(w.statusPanels->PanelLeft(2), 196);

    EXPECT_EQ(w.CaptionLabel(0), "Дата и время:");
    EXPECT_EQ(w.CaptionLabel(3), "Текущая температура, °С:");
    EXPECT_EQ(w.CaptionLabel(6), "Приведенный объём, м3:");
    for (int row = 0; row < 7; ++row) EXPECT_EQ(w.ValueLabel(row), "") << row;
    EXPECT_TRUE(w.ListingLines().empty());
    EXPECT_TRUE(w.listing->isReadOnly());
    EXPECT_EQ(w.listing->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(w.Context().DerivedAccessCode, "");
    // The tables are filled while the window is open; the closing tests below expect them to be
    // empty again afterwards.
    EXPECT_FALSE(w.Context().Tables.SystemStatusList.empty());
}

TEST_F(UiTest, LogListIsCreatedOverPanelTwoAndFollowsTheRightEdge) {
    MainWindow& w = Window(false);
    // As created, before the window is shown: left of panel 2, a 4-pixel margin on the right.
    EXPECT_EQ(w.exchangeLogCombo->geometry(), QRect(196, 2, 706 - 196 - 4, 17));

    // Showing the window starts the second rule: the list's right edge follows the panels and the
    // 4-pixel margin is gone. At a width of 900 the list runs from x 196 to 899.
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    for (const QSize size : {QSize(900, 640), QSize(760, 560)}) {
        w.resize(size);
        // A resize reaches the child widgets through the layout, possibly after further events, so
        // the geometry is read only once the panels have the new width.
        ASSERT_TRUE(WaitUntil([&] { return w.statusPanels->width() == size.width(); }));
        EXPECT_EQ(w.exchangeLogCombo->x(), 196);
        EXPECT_EQ(w.exchangeLogCombo->geometry().right(), w.statusPanels->width() - 1);
        // The Exit button keeps its distance from the right edge.
        EXPECT_EQ(w.exitButton->geometry().right(), size.width() - 5);
    }
}

TEST_F(UiTest, CtrlLShowsAndHidesTheLogList) {
    MainWindow& w = Window();
    // Qt matches a window's short cut only while that window is active, so the key presses below
    // would do nothing without this wait.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.serialNumberEdit->setFocus();

    QTest::keyClick(&w, Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(w.exchangeLogCombo->isVisible());
    EXPECT_EQ(w.exchangeLogCombo->x(), w.statusPanels->PanelLeft(2));
    QTest::keyClick(&w, Qt::Key_L, Qt::ControlModifier);
    EXPECT_FALSE(w.exchangeLogCombo->isVisible());
    EXPECT_EQ(w.serialNumberEdit->text(), "");  // the short cut types nothing
}

TEST_F(UiTest, SerialAndYearFieldsTakeOnlyDigitsAndBackspace) {
    MainWindow& w = Window();
    for (QLineEdit* edit : {w.serialNumberEdit, w.yearEdit}) {
        edit->setFocus();
        QTest::keyClicks(edit, "1a2 -+.,/Z");
        // The letter travels as the event's text with key code 0, because QTest's key helpers work
        // on Latin-1 characters. It must be refused like the Latin letters and signs before it.
        QKeyEvent cyrillic(QEvent::KeyPress, 0, Qt::NoModifier, U("я"));
        QApplication::sendEvent(edit, &cyrillic);
        QTest::keyClicks(edit, "3");
        EXPECT_EQ(edit->text(), "123");
        QTest::keyClick(edit, Qt::Key_Backspace);
        EXPECT_EQ(edit->text(), "12");
        // Space and Return leave "12" alone. Left then puts the cursor between the two digits, so
        // 0 gives "102" and the insertion that follows lands after the 0, giving "10x2".
        QTest::keyClick(edit, Qt::Key_Space);
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClick(edit, Qt::Key_Left);  // moving the cursor is no character
        QTest::keyClick(edit, Qt::Key_0);
        EXPECT_EQ(edit->text(), "102");
        // Text that arrives otherwise is not filtered; Start checks it.
        edit->insert(QStringLiteral("x"));
        EXPECT_EQ(edit->text(), "10x2");
    }
}

TEST_F(UiTest, EnablingRulesFollowFieldsRangeBoxAndTimer) {
    MainWindow& w = Window();
    struct Case {
        const char* serial;
        const char* year;
        bool wholeArchive;
        bool timerRunning;
        bool startEnabled;
    };
    // Start needs both fields non-empty and nothing more: "x" and "y" are enough, and neither the
    // range box nor a running timer disables it. The timer affects only the box for all archives,
    // the range box only the date and time fields.
    const Case cases[] = {
        {"", "", false, false, false},    {"12", "", false, false, false},
        {"", "2010", true, false, false}, {"12", "2010", false, true, true},
        {"x", "y", true, true, true},
    };
    for (const Case& c : cases) {
        w.serialNumberEdit->setText(QString::fromLatin1(c.serial));
        w.yearEdit->setText(QString::fromLatin1(c.year));
        w.wholeArchiveCheck->setChecked(c.wholeArchive);
        if (c.timerRunning) {
            w.elapsedTimer->start();
        } else {
            w.elapsedTimer->stop();
        }
        Idle();  // the rules are applied when the application goes idle
        SCOPED_TRACE(std::string(c.serial) + "/" + c.year);
        EXPECT_EQ(w.startAction->isEnabled(), c.startEnabled);
        EXPECT_EQ(w.startStopButton->isEnabled(), c.startEnabled);
        for (QWidget* field :
             {static_cast<QWidget*>(w.fromDateEdit), static_cast<QWidget*>(w.fromTimeEdit),
              static_cast<QWidget*>(w.toDateEdit), static_cast<QWidget*>(w.toTimeEdit)}) {
            EXPECT_EQ(field->isEnabled(), !c.wholeArchive) << field->objectName().toStdString();
        }
        EXPECT_EQ(w.allArchivesCheck->isEnabled(), !c.timerRunning);
    }
    // The last case leaves the timer running; it is stopped here so that it does not tick on after
    // the checks.
    w.elapsedTimer->stop();
}

TEST_F(UiTest, AllArchivesBoxTicksAndLocksWholeArchiveAndUntickingClearsIt) {
    MainWindow& w = Window();
    w.pages->setCurrentIndex(1);
    // Starting from a ticked box shows that unticking the other one clears it rather than bringing
    // back its earlier state.
    w.wholeArchiveCheck->setChecked(true);  // whatever it was before

    QTest::mouseClick(w.allArchivesCheck, Qt::LeftButton);
    EXPECT_TRUE(w.allArchivesCheck->isChecked());
    EXPECT_TRUE(w.wholeArchiveCheck->isChecked());
    EXPECT_FALSE(w.wholeArchiveCheck->isEnabled());
    EXPECT_FALSE(w.archiveCombo->isEnabled());

    QTest::mouseClick(w.allArchivesCheck, Qt::LeftButton);
    EXPECT_FALSE(w.allArchivesCheck->isChecked());
    EXPECT_FALSE(w.wholeArchiveCheck->isChecked());
    EXPECT_TRUE(w.wholeArchiveCheck->isEnabled());
    EXPECT_TRUE(w.archiveCombo->isEnabled());
}

TEST_F(UiTest, TimerShowsElapsedTimeWrappingAtADay) {
    MainWindow& w = Window();
    const struct {
        std::chrono::seconds ago;
        const char* shown;
    } cases[] = {{0s, "00:00:00"}, {3725s, "01:02:05"}, {86399s, "23:59:59"}, {90000s, "01:00:00"}};
    for (const auto& c : cases) {
        // Moving the start time back stands for waiting, and the timer's handler is called
        // directly. 3725 s is 1 h 2 min 5 s; 90000 s is a day of 86400 s plus 3600 s, so the
        // display starts over at one hour.
        w.ReadStartTime = std::chrono::system_clock::now() - c.ago;
        w.OnElapsedTimer();
        EXPECT_EQ(w.PanelText(0), c.shown);
    }
}

TEST_F(UiTest, PanelOneWidensToItsTextAndNeverShrinks) {
    MainWindow& w = Window();
    w.FitPanelToText(1, "Прочитано: 1 из 2");
    EXPECT_EQ(w.statusPanels->PanelWidth(1), 134);

    const std::string longText = "Прочитано: 123456789 из 987654321, и ещё немного текста";
    w.FitPanelToText(1, longText);
    // The expected width is measured with the panel's own font, so the check holds whatever font
    // the machine supplies. Text gets 8 pixels of room, and panel 2 moves right by the same
    // growth: a width of 400 would put it at 61 + 400 + 1 = 462.
    const int wide = w.statusPanels->PanelWidth(1);
    EXPECT_EQ(
        wide,
        QFontMetrics(w.statusPanels->font()).horizontalAdvance(QString::fromStdString(longText)) +
            8);
    EXPECT_EQ(w.statusPanels->PanelLeft(2), 61 + wide + 1);
    EXPECT_EQ(w.exchangeLogCombo->x(), 196);  // placed once, stays

    w.FitPanelToText(1, "x");
    EXPECT_EQ(w.statusPanels->PanelWidth(1), wide);
}

TEST_F(UiTest, MemoKeepsEveryLineAddedIncludingEmptyOnes) {
    MainWindow& w = Window();
    w.AddListingLine("");
    w.AddListingLine("Счётчик ТРВ4, №007.");
    w.AddListingLine("");
    // The lines are checked as a list as well as text, because a single empty line and no lines at
    // all both read as empty text. Three lines make two line breaks, the last one standing for the
    // empty line at the end.
    EXPECT_EQ(w.ListingLines(), (std::vector<std::string>{"", "Счётчик ТРВ4, №007.", ""}));
    EXPECT_EQ(w.listing->toPlainText(), U("\nСчётчик ТРВ4, №007.\n"));
    w.ClearListing();
    EXPECT_TRUE(w.ListingLines().empty());
    EXPECT_TRUE(w.listing->toPlainText().isEmpty());
}

TEST_F(UiTest, StopButtonSetsTheStopRequestAndRestoresTheTitle) {
    MainWindow& w = Window();
    w.SetAppTitle("[42%] TRV4_Monitor");
    // Switches the one button to its Stop action without a reading, so the click below tests only
    // the request flag and the title.
    w.SetReadAction(ReadAction::Stop);
    EXPECT_EQ(w.startStopButton->defaultAction(), w.stopAction);
    EXPECT_EQ(w.startStopButton->text(), U("Стоп"));

    QTest::mouseClick(w.startStopButton, Qt::LeftButton);
    EXPECT_TRUE(w.Context().Exchange.StopRequested);
    EXPECT_EQ(w.AppTitle(), "TRV4_Monitor");

    w.SetReadAction(ReadAction::Start);
    EXPECT_EQ(w.startStopButton->text(), U("Старт"));
}

TEST_F(UiTest, AccessCodeBoxAsksWithAnEmptyFieldAndReportsCancel) {
    MainWindow& w = Window();
    inputAnswer = QStringLiteral("12345");
    EXPECT_EQ(w.AskAccessCode(), std::optional<std::string>("12345"));
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].caption, U("ТРВ-4"));
    EXPECT_EQ(inputs[0].text, U("Введите код доступа Code1:"));
    // An unset answer stands for Cancel and must come back as nullopt, distinct from a code that
    // was confirmed.
    inputAnswer.reset();
    EXPECT_EQ(w.AskAccessCode(), std::nullopt);
}

TEST_F(UiTest, ErrorsGoToABoxCaptionedWithTheApplicationTitle) {
    MainWindow& w = Window();
    // The title is changed first to show that the box takes the caption as it is at that moment,
    // unlike the access code box with its fixed one.
    w.SetAppTitle("Чтение 3 из 9");
    w.ShowError("Нет связи со счётчиком!");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].caption, U("Чтение 3 из 9"));
    EXPECT_EQ(errors[0].text, U("Нет связи со счётчиком!"));
}

TEST_F(UiTest, ClosingDuringAReadingStopsItAndClosesAfterwards) {
    MainWindow& w = Window();
    w.serialNumberEdit->setText("7");
    w.yearEdit->setText("2010");
    bool visibleAfterClose = false;
    // Runs inside StartReading(), so close() arrives while a reading is in progress. It may only
    // request the stop: the window has to stay until the reading has returned.
    w.ReadingOverride = [&](ReadingChoice) {
        w.close();
        visibleAfterClose = w.isVisible();
        EXPECT_TRUE(w.Context().Exchange.StopRequested);
    };
    w.StartReading();
    // The flag starts as false, so this also proves that the override was called.
    EXPECT_TRUE(visibleAfterClose);
    // The postponed close may need the event loop, hence the wait; in the Exit test below, with no
    // reading under way, the window is gone as soon as the click returns.
    EXPECT_TRUE(WaitUntil([&] { return !w.isVisible(); }));
    EXPECT_TRUE(w.Context().Tables.SystemStatusList.empty());  // released once closed
}

TEST_F(UiTest, ExitClosesTheWindowAndReleasesTheTables) {
    MainWindow& w = Window();
    QTest::mouseClick(w.exitButton, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.Context().Tables.PressureStatusList.empty());
    EXPECT_FALSE(w.Context().Port);
}

TEST_F(UiTest, PortListIncludesExtraPortsSortedWithTheFirstSelected) {
    // The variable has to be set before Window() builds the port list, and is removed right after
    // so that later tests in the same process do not see these ports. The names are given in
    // reverse order to make the sorting visible.
    ASSERT_TRUE(qputenv("TRV4_EXTRA_PORTS", "/tmp/zz-trv4-b:/tmp/zz-trv4-a"));
    MainWindow& w = Window();
    qunsetenv("TRV4_EXTRA_PORTS");
    const int a = w.portCombo->findText("/tmp/zz-trv4-a");
    const int b = w.portCombo->findText("/tmp/zz-trv4-b");
    // Only the neighbouring places of the two names are checked, since ports of the machine itself
    // may come before them; index 0 below is the first of the whole list.
    ASSERT_GE(a, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(w.portCombo->currentIndex(), 0);
    EXPECT_EQ(w.PortNameText(), w.portCombo->itemText(0).toStdString());

    w.portCombo->setEditText("/dev/ttyTRV9");  // a name typed by the user
    EXPECT_EQ(w.PortNameText(), "/dev/ttyTRV9");
}

}  // namespace
}  // namespace trv4::test
