/*
 * Drives the main form as a user would, with clicks, keys and field texts, and checks its start
 * state, enabling rules, status bar, memo, message boxes and closing. Window() creates the form on
 * first use, so whatever must influence its creation, such as an environment variable, comes
 * before that call. Enabling rules are applied when the application goes idle, so tests that
 * depend on them call Idle() before looking. Boxes are not answered by hand: the fixture records
 * them in errors and inputs, and inputAnswer supplies the reply.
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

QString U(const char* text) {
    return QString::fromUtf8(text);
}

TEST_F(UiTest, StartsWithEmptyFieldsDefaultsAndHiddenLogList) {
    // Taken on both sides of the creation, as the clock may pass a full hour in between; either
    // hour is then accepted for the time fields.
    const QTime before = QTime::currentTime();
    TfmMainForm& w = Window();
    const QTime after = QTime::currentTime();

    EXPECT_EQ(w.objectName(), "fmMainForm");
    EXPECT_EQ(w.windowTitle(), U("Монитор параметров счётчика ТРВ-4"));
    EXPECT_EQ(w.AppTitle(), "TRV4_Monitor");
    EXPECT_EQ(w.size(), QSize(706, 544));
    // 701 x 578 outside, less the frame of the design: the client may not shrink below this.
    EXPECT_EQ(w.minimumSize(), QSize(693, 544));
    EXPECT_EQ(w.statusBar()->height(), 19);
    EXPECT_TRUE(std::filesystem::is_directory(Folder() / "TXT"));

    // The lookup goes by object name, so a widget whose object name is lost fails here even if its
    // member still works.
    for (const char* name :
         {"Edit1",        "Edit2",     "ComboBox1", "BitBtn1",         "SpeedButton1", "BitBtn2",
          "PageControl1", "TabSheet1", "TabSheet2", "Label1",          "Label2",       "Label3",
          "Label4",       "Label5",    "Label6",    "Label7",          "ComboBox2",    "DEdit1",
          "TEdit1",       "DEdit2",    "TEdit2",    "CheckBox1",       "CheckBox2",    "Memo1",
          "StatusBar1",   "GroupBox1", "GroupBox2", "ExchangeLogCombo"}) {
        EXPECT_NE(w.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    }
    for (int i = 1; i <= 14; ++i) {
        EXPECT_NE(w.findChild<TShadowLabel*>(QStringLiteral("JvLabel%1").arg(i)), nullptr) << i;
    }

    EXPECT_TRUE(w.Edit1->text().isEmpty());
    EXPECT_TRUE(w.Edit2->text().isEmpty());
    Idle();
    EXPECT_FALSE(w.actReadStart->isEnabled());
    EXPECT_EQ(w.BitBtn1->defaultAction(), w.actReadStart);
    // A machine may have no ports at all; the list then has no selection, which Qt gives as index
    // -1.
    EXPECT_EQ(w.ComboBox1->currentIndex(), w.ComboBox1->PortCount() > 0 ? 0 : -1);
    EXPECT_TRUE(w.ComboBox1->isEditable());

    ASSERT_EQ(w.ComboBox2->count(), 4);
    EXPECT_EQ(w.ComboBox2->itemText(0), U("Месячный почасовой архив"));
    EXPECT_EQ(w.ComboBox2->itemText(3), U("Архив изменений параметров"));
    EXPECT_EQ(w.ComboBox2->currentIndex(), 0);
    EXPECT_FALSE(w.ComboBox2->isEditable());

    // The current clock hour of today.
    const int hour = w.TEdit1->time().hour();
    EXPECT_TRUE(hour == before.hour() || hour == after.hour());
    EXPECT_EQ(w.TEdit1->time(), QTime(hour, 0));
    EXPECT_EQ(w.TEdit2->time(), QTime(hour, 59));
    EXPECT_EQ(w.TEdit1->displayFormat(), "HH:mm");
    EXPECT_EQ(w.DEdit1->date(), QDate::currentDate());
    EXPECT_EQ(w.DEdit2->date(), QDate::currentDate());
    EXPECT_TRUE(w.DEdit1->calendarPopup());

    EXPECT_FALSE(w.ExchangeLogCombo->isVisible());
    EXPECT_EQ(w.ExchangeLogCombo->parentWidget(), w.StatusBar1);
    EXPECT_EQ(w.ExchangeLogCombo->count(), 0);
    EXPECT_EQ(w.PageControl1->currentIndex(), 0);
    EXPECT_EQ(w.PageControl1->tabText(0), U("Текущие данные"));
    EXPECT_EQ(w.PageControl1->tabText(1), U("Архивные данные"));
    EXPECT_FALSE(w.Timer1->isActive());
    EXPECT_EQ(w.Timer1->interval(), 1000);

    EXPECT_EQ(w.PanelText(0), "00:00:00");
    EXPECT_EQ(w.PanelText(1), "");
    EXPECT_EQ(w.PanelText(2), "");
    EXPECT_EQ(w.StatusBar1->PanelWidth(0), 60);
    EXPECT_EQ(w.StatusBar1->PanelWidth(1), 134);
    // Panel 0 is 60 wide and panel 1 is 134, each followed by a one-pixel gap: 60 + 1 + 134 + 1 =
    // 196.
    EXPECT_EQ(w.StatusBar1->PanelLeft(2), 196);

    EXPECT_EQ(w.CaptionLabel(0), "Дата и время:");
    EXPECT_EQ(w.CaptionLabel(3), "Текущая температура, °С:");
    EXPECT_EQ(w.CaptionLabel(6), "Приведенный объём, м3:");
    for (int row = 0; row < 7; ++row) EXPECT_EQ(w.ValueLabel(row), "") << row;
    EXPECT_TRUE(w.MemoLines().empty());
    EXPECT_TRUE(w.Memo1->isReadOnly());
    EXPECT_EQ(w.Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(w.Context().DerivedAccessCode, "");
    EXPECT_FALSE(w.Context().Tables.SystemStatusList.empty());
}

TEST_F(UiTest, LogListIsCreatedOverPanelTwoAndFollowsTheRightEdge) {
    TfmMainForm& w = Window(false);
    // As created, before the window is shown: left of panel 2, a 4-pixel margin on the right.
    EXPECT_EQ(w.ExchangeLogCombo->geometry(), QRect(196, 2, 706 - 196 - 4, 17));

    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    for (const QSize size : {QSize(900, 640), QSize(760, 560)}) {
        w.resize(size);
        // The window system may apply a resize later, so the geometry is read only after the
        // status bar has taken the new width.
        ASSERT_TRUE(WaitUntil([&] { return w.StatusBar1->width() == size.width(); }));
        EXPECT_EQ(w.ExchangeLogCombo->x(), 196);
        // Once shown, the list reaches the very edge without the 4-pixel margin. QRect::right() is
        // left + width - 1, so at a width of 900 the list ends at 899 and is 704 wide.
        EXPECT_EQ(w.ExchangeLogCombo->geometry().right(), w.StatusBar1->width() - 1);
        // The Exit button keeps its distance from the right edge.
        EXPECT_EQ(w.BitBtn2->geometry().right(), size.width() - 5);
    }
}

TEST_F(UiTest, CtrlLShowsAndHidesTheLogList) {
    TfmMainForm& w = Window();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // The focus sits in a text field so that a keystroke not taken by the short cut would leave
    // its letter there.
    w.Edit1->setFocus();

    QTest::keyClick(&w, Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(w.ExchangeLogCombo->isVisible());
    EXPECT_EQ(w.ExchangeLogCombo->x(), w.StatusBar1->PanelLeft(2));
    QTest::keyClick(&w, Qt::Key_L, Qt::ControlModifier);
    EXPECT_FALSE(w.ExchangeLogCombo->isVisible());
    EXPECT_EQ(w.Edit1->text(), "");  // the short cut types nothing
}

TEST_F(UiTest, SerialAndYearFieldsTakeOnlyDigitsAndBackspace) {
    TfmMainForm& w = Window();
    for (QLineEdit* edit : {w.Edit1, w.Edit2}) {
        edit->setFocus();
        QTest::keyClicks(edit, "1a2 -+.,/Z");
        // Built by hand, with key code 0 and only a text, because the QTest key helpers work with
        // Latin-1 characters.
        QKeyEvent cyrillic(QEvent::KeyPress, 0, Qt::NoModifier, U("я"));
        QApplication::sendEvent(edit, &cyrillic);
        QTest::keyClicks(edit, "3");
        EXPECT_EQ(edit->text(), "123");
        QTest::keyClick(edit, Qt::Key_Backspace);
        EXPECT_EQ(edit->text(), "12");
        QTest::keyClick(edit, Qt::Key_Space);
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClick(edit, Qt::Key_Left);  // moving the cursor is no character
        QTest::keyClick(edit, Qt::Key_0);
        // Backspace has left "12", and Space and Return add nothing. Left puts the cursor between
        // the two digits, so the 0 lands there and gives "102"; the x inserted next follows the 0.
        EXPECT_EQ(edit->text(), "102");
        // Text that arrives otherwise is not filtered; Start checks it.
        edit->insert(QStringLiteral("x"));
        EXPECT_EQ(edit->text(), "10x2");
    }
}

TEST_F(UiTest, EnablingRulesFollowFieldsRangeBoxAndTimer) {
    TfmMainForm& w = Window();
    struct Case {
        const char* serial;
        const char* year;
        bool wholeArchive;
        bool timerRunning;
        bool startEnabled;
    };
    // Start needs both fields to be non-empty and nothing more: "x" and "y" enable it too. The
    // whole-archive tick alone decides the date and time fields, and the running timer alone
    // decides CheckBox2.
    const Case cases[] = {
        {"", "", false, false, false},    {"12", "", false, false, false},
        {"", "2010", true, false, false}, {"12", "2010", false, true, true},
        {"x", "y", true, true, true},
    };
    for (const Case& c : cases) {
        w.Edit1->setText(QString::fromLatin1(c.serial));
        w.Edit2->setText(QString::fromLatin1(c.year));
        w.CheckBox1->setChecked(c.wholeArchive);
        if (c.timerRunning) {
            w.Timer1->start();
        } else {
            w.Timer1->stop();
        }
        Idle();  // the rules are applied when the application goes idle
        SCOPED_TRACE(std::string(c.serial) + "/" + c.year);
        EXPECT_EQ(w.actReadStart->isEnabled(), c.startEnabled);
        EXPECT_EQ(w.BitBtn1->isEnabled(), c.startEnabled);
        for (QWidget* field : {static_cast<QWidget*>(w.DEdit1), static_cast<QWidget*>(w.TEdit1),
                               static_cast<QWidget*>(w.DEdit2), static_cast<QWidget*>(w.TEdit2)}) {
            EXPECT_EQ(field->isEnabled(), !c.wholeArchive) << field->objectName().toStdString();
        }
        EXPECT_EQ(w.CheckBox2->isEnabled(), !c.timerRunning);
    }
    // The last case leaves the timer running.
    w.Timer1->stop();
}

TEST_F(UiTest, AllArchivesBoxTicksAndLocksWholeArchiveAndUntickingClearsIt) {
    TfmMainForm& w = Window();
    // The boxes lie on the second page, which must be the visible one for mouse clicks to be
    // realistic.
    w.PageControl1->setCurrentIndex(1);
    w.CheckBox1->setChecked(true);  // whatever it was before

    QTest::mouseClick(w.CheckBox2, Qt::LeftButton);
    EXPECT_TRUE(w.CheckBox2->isChecked());
    EXPECT_TRUE(w.CheckBox1->isChecked());
    // There is no Idle() after the click, so the locks must already hold when mouseClick()
    // returns.
    EXPECT_FALSE(w.CheckBox1->isEnabled());
    EXPECT_FALSE(w.ComboBox2->isEnabled());

    QTest::mouseClick(w.CheckBox2, Qt::LeftButton);
    EXPECT_FALSE(w.CheckBox2->isChecked());
    // The tick that CheckBox1 had before the first click is not brought back; unticking CheckBox2
    // clears it in any case.
    EXPECT_FALSE(w.CheckBox1->isChecked());
    EXPECT_TRUE(w.CheckBox1->isEnabled());
    EXPECT_TRUE(w.ComboBox2->isEnabled());
}

TEST_F(UiTest, TimerShowsElapsedTimeWrappingAtADay) {
    TfmMainForm& w = Window();
    const struct {
        std::chrono::seconds ago;
        // 3725 s is 1 h 2 min 5 s. 90000 s is a day of 86400 s plus 3600 s, so the display starts
        // over and shows one hour.
        const char* shown;
    } cases[] = {{0s, "00:00:00"}, {3725s, "01:02:05"}, {86399s, "23:59:59"}, {90000s, "01:00:00"}};
    for (const auto& c : cases) {
        // Moving the start time back and calling the timer's handler directly tests long readings
        // without waiting.
        w.ReadStartTime = std::chrono::system_clock::now() - c.ago;
        w.Timer1Timer();
        EXPECT_EQ(w.PanelText(0), c.shown);
    }
}

TEST_F(UiTest, PanelOneWidensToItsTextAndNeverShrinks) {
    TfmMainForm& w = Window();
    w.FitPanelToText(1, "Прочитано: 1 из 2");
    // The text fits, so the panel keeps its initial width.
    EXPECT_EQ(w.StatusBar1->PanelWidth(1), 134);

    const std::string longText = "Прочитано: 123456789 из 987654321, и ещё немного текста";
    w.FitPanelToText(1, longText);
    const int wide = w.StatusBar1->PanelWidth(1);
    EXPECT_EQ(
        wide,
        QFontMetrics(w.StatusBar1->font()).horizontalAdvance(QString::fromStdString(longText)) + 8);
    // 61 is panel 0 with its gap; the last 1 is the gap after panel 1, so panel 2 moves right as
    // panel 1 grows.
    EXPECT_EQ(w.StatusBar1->PanelLeft(2), 61 + wide + 1);
    EXPECT_EQ(w.ExchangeLogCombo->x(), 196);  // placed once, stays

    w.FitPanelToText(1, "x");
    EXPECT_EQ(w.StatusBar1->PanelWidth(1), wide);
}

TEST_F(UiTest, MemoKeepsEveryLineAddedIncludingEmptyOnes) {
    TfmMainForm& w = Window();
    w.AddMemoLine("");
    w.AddMemoLine("Счётчик ТРВ4, №007.");
    w.AddMemoLine("");
    EXPECT_EQ(w.MemoLines(), (std::vector<std::string>{"", "Счётчик ТРВ4, №007.", ""}));
    // Three lines have two breaks between them. A single empty line and an empty memo would look
    // the same in this text, so MemoLines() is compared as well.
    EXPECT_EQ(w.Memo1->toPlainText(), U("\nСчётчик ТРВ4, №007.\n"));
    w.ClearMemo();
    EXPECT_TRUE(w.MemoLines().empty());
    EXPECT_TRUE(w.Memo1->toPlainText().isEmpty());
}

TEST_F(UiTest, StopButtonSetsTheStopRequestAndRestoresTheTitle) {
    TfmMainForm& w = Window();
    w.SetAppTitle("[42%] TRV4_Monitor");
    // Switches the button to its stop action without a reading in progress; the click then goes
    // through that default action.
    w.SetReadAction(ReadAction::Stop);
    EXPECT_EQ(w.BitBtn1->defaultAction(), w.actReadStop);
    EXPECT_EQ(w.BitBtn1->text(), U("Стоп"));

    QTest::mouseClick(w.BitBtn1, Qt::LeftButton);
    EXPECT_TRUE(w.Context().Exchange.StopRequested);
    EXPECT_EQ(w.AppTitle(), "TRV4_Monitor");

    w.SetReadAction(ReadAction::Start);
    EXPECT_EQ(w.BitBtn1->text(), U("Старт"));
}

TEST_F(UiTest, AccessCodeBoxAsksWithAnEmptyFieldAndReportsCancel) {
    TfmMainForm& w = Window();
    inputAnswer = QStringLiteral("12345");
    EXPECT_EQ(w.AskAccessCode(), std::optional<std::string>("12345"));
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].caption, U("ТРВ-4"));
    EXPECT_EQ(inputs[0].text, U("Введите код доступа Code1:"));
    // An empty optional plays the Cancel button. The result must be nullopt, which a caller can
    // tell from a code left empty.
    inputAnswer.reset();
    EXPECT_EQ(w.AskAccessCode(), std::nullopt);
}

TEST_F(UiTest, ErrorsGoToABoxCaptionedWithTheApplicationTitle) {
    TfmMainForm& w = Window();
    w.SetAppTitle("Чтение 3 из 9");
    w.ShowError("Нет связи со счётчиком!");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].caption, U("Чтение 3 из 9"));
    EXPECT_EQ(errors[0].text, U("Нет связи со счётчиком!"));
}

TEST_F(UiTest, ClosingDuringAReadingStopsItAndClosesAfterwards) {
    TfmMainForm& w = Window();
    w.Edit1->setText("7");
    w.Edit2->setText("2010");
    bool visibleAfterClose = false;
    // Stands in for the reading and runs inside actReadStartExecute(), so close() is called while
    // the form counts as reading. It must only request the stop; hiding the form at this point
    // would fail the check of visibleAfterClose.
    w.ReadingOverride = [&](ReadingKind) {
        w.close();
        visibleAfterClose = w.isVisible();
        EXPECT_TRUE(w.Context().Exchange.StopRequested);
    };
    w.actReadStartExecute();
    EXPECT_TRUE(visibleAfterClose);
    // The delayed close may need the event loop, hence the wait instead of a direct check.
    EXPECT_TRUE(WaitUntil([&] { return !w.isVisible(); }));
    EXPECT_TRUE(w.Context().Tables.SystemStatusList.empty());  // released once closed
}

TEST_F(UiTest, ExitClosesTheWindowAndReleasesTheTables) {
    TfmMainForm& w = Window();
    QTest::mouseClick(w.BitBtn2, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    // The tables are filled while the form is in use, so an empty list here shows that closing
    // released them.
    EXPECT_TRUE(w.Context().Tables.PressureStatusList.empty());
    EXPECT_FALSE(w.Context().Port);
}

TEST_F(UiTest, PortListIncludesExtraPortsSortedWithTheFirstSelected) {
    // Set before Window(), as the port list is filled when the form is created, and removed right
    // after so that later tests do not see it. The names are given in reverse order to show that
    // the list sorts them.
    ASSERT_TRUE(qputenv("TRV4_EXTRA_PORTS", "/tmp/zz-trv4-b:/tmp/zz-trv4-a"));
    TfmMainForm& w = Window();
    qunsetenv("TRV4_EXTRA_PORTS");
    const int a = w.ComboBox1->findText("/tmp/zz-trv4-a");
    const int b = w.ComboBox1->findText("/tmp/zz-trv4-b");
    // Without this check, a missing first name (-1) with the second at 0 would satisfy the
    // comparison below.
    ASSERT_GE(a, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(w.ComboBox1->currentIndex(), 0);
    // Compared with the first item, not a fixed name, since the machine's real ports may sort
    // ahead of the extra ones.
    EXPECT_EQ(w.PortNameText(), w.ComboBox1->itemText(0).toStdString());

    // The typed text takes precedence over the selected item, even though it is not in the list.
    w.ComboBox1->setEditText("/dev/ttyTRV9");  // a name typed by the user
    EXPECT_EQ(w.PortNameText(), "/dev/ttyTRV9");
}

}  // namespace
}  // namespace trv4::test
