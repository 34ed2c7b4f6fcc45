/*
 * Opens the port list with the keyboard and checks what it offers, what a choice puts into the
 * field and what survives a refresh. The ports come either from TRV4_EXTRA_PORTS or from a
 * function given to SetPortSource(), so a test can change them while the window is open. The list
 * is read again as it drops down, so a change has to be made before DropDown().
 */
#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>

#include "UiFixture.h"
#include "ports/PortList.h"
#include "ui/PortComboBox.h"

namespace trv4::test {
namespace {

// The port list of the window, dropped down and chosen from with real key presses.
class PortListWindowTest : public UiTest {
protected:
    // Key presses need an active window with the focus in the port field, so tests start here and
    // not with Window().
    MainWindow& ActiveWindow() {
        MainWindow& w = Window();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        w.portCombo->setFocus(Qt::TabFocusReason);
        return w;
    }
    // Alt+Down, as a user opens the list from the keyboard.
    static QAbstractItemView* DropDown(MainWindow& w) {
        QTest::keyClick(w.portCombo, Qt::Key_Down, Qt::AltModifier);
        QAbstractItemView* list = w.portCombo->view();
        // The popup may open with a delay; keys sent to the list before it is visible could be
        // lost.
        EXPECT_TRUE(WaitUntil([&] { return list->isVisible(); }));
        return list;
    }
    // In an editable combo box itemText() gives the edit text, here the path, so the label has to
    // be read through the display role.
    static QStringList Shown(const QComboBox* combo) {
        QStringList rows;
        for (int i = 0; i < combo->count(); ++i)
            rows << combo->itemData(i, Qt::DisplayRole).toString();
        return rows;
    }
};

TEST_F(PortListWindowTest, IsReadAgainEachTimeItDropsDownKeepingWhatWasTyped) {
    ASSERT_TRUE(qputenv("TRV4_EXTRA_PORTS", "/tmp/zz-trv4-a"));
    MainWindow& w = ActiveWindow();
    ASSERT_GE(w.portCombo->findText("/tmp/zz-trv4-a"), 0);
    // Removes the name of the port selected at start, so that the field holds just what is typed
    // next.
    w.portCombo->lineEdit()->clear();
    QTest::keyClicks(w.portCombo->lineEdit(), "/dev/ttyTRV9");

    // An adapter plugged in while the window is open.
    ASSERT_TRUE(qputenv("TRV4_EXTRA_PORTS", "/tmp/zz-trv4-a:/tmp/zz-trv4-b"));
    QAbstractItemView* list = DropDown(w);
    // The open list has already been read, so this takes effect at the next drop-down, where both
    // extra ports are missing.
    qunsetenv("TRV4_EXTRA_PORTS");
    const int b = w.portCombo->findText("/tmp/zz-trv4-b");
    EXPECT_EQ(b, w.portCombo->findText("/tmp/zz-trv4-a") + 1);
    EXPECT_EQ(w.portCombo->currentText(), "/dev/ttyTRV9");
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_TRUE(WaitUntil([&] { return !list->isVisible(); }));
    EXPECT_EQ(w.PortNameText(), "/dev/ttyTRV9");

    // Unplugged again: gone at the next drop-down; the entry in the field stays current.
    w.portCombo->setCurrentIndex(b);
    list = DropDown(w);
    EXPECT_EQ(w.portCombo->findText("/tmp/zz-trv4-b"), -1);
    QTest::keyClick(list, Qt::Key_Escape);
    // The port is no longer in the list, yet its name must stay in the field: a refresh may not
    // change the user's choice.
    EXPECT_EQ(w.PortNameText(), "/tmp/zz-trv4-b");
}

TEST_F(PortListWindowTest, StableNamesShowTheirDeviceAndTheFieldTakesThePathToOpen) {
    const std::string stable = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    MainWindow& w = ActiveWindow();
    w.portCombo->SetPortSource([&] {
        // Each entry pairs the path to open with the label to show; the two differ for the stable
        // name only.
        return std::vector<PortEntry>{{stable, stable + " → ttyUSB0"},
                                      {"/dev/ttyUSB0", "/dev/ttyUSB0"}};
    });
    w.portCombo->lineEdit()->clear();

    QAbstractItemView* list = DropDown(w);
    const QString label = QString::fromStdString(stable) + QString::fromUtf8(" → ttyUSB0");
    EXPECT_EQ(Shown(w.portCombo), QStringList({label, "/dev/ttyUSB0"}));
    // The list is wide enough for the whole label, though the field is narrow.
    EXPECT_GE(list->viewport()->width(), QFontMetrics(list->font()).horizontalAdvance(label));

    // Home makes the first row current whatever was highlighted before, and Return takes it.
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(WaitUntil([&] { return !list->isVisible(); }));
    EXPECT_EQ(w.portCombo->currentIndex(), 0);
    EXPECT_EQ(w.PortNameText(), stable);
    EXPECT_EQ(w.portCombo->toolTip().toStdString(), stable);
}

TEST_F(PortListWindowTest, AnEmptyListSaysHowToTypeANameAndCannotBeChosen) {
    MainWindow& w = ActiveWindow();
    w.portCombo->SetPortSource([] { return std::vector<PortEntry>{}; });
    w.portCombo->lineEdit()->clear();

    QAbstractItemView* list = DropDown(w);
    const QString typical = QString::fromUtf8(TypicalPortName());
    // The single row is the advice: count() includes it while PortCount() does not.
    ASSERT_EQ(w.portCombo->count(), 1);
    EXPECT_EQ(w.portCombo->PortCount(), 0);
    EXPECT_EQ(
        Shown(w.portCombo),
        QStringList(QString::fromUtf8("Порты не найдены. Впишите имя порта, например ") + typical));
    // Down and Return try to choose the advice. Escape then closes the list in case Return has
    // left it open.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_TRUE(WaitUntil([&] { return !list->isVisible(); }));
    EXPECT_EQ(w.portCombo->currentIndex(), -1);
    EXPECT_EQ(w.PortNameText(), "");
    EXPECT_EQ(w.portCombo->lineEdit()->placeholderText(), typical);

    // With no port found, typing a name must still work.
    QTest::keyClicks(w.portCombo->lineEdit(), "/dev/ttyS4");
    EXPECT_EQ(w.PortNameText(), "/dev/ttyS4");
}

}  // namespace
}  // namespace trv4::test
