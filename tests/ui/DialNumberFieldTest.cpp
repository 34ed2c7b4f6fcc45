// The number a modem on the chosen port dials: typed into the window, checked at Start,
// ignored for a network port, and kept per port for the next time.

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include "UiFixture.h"
#include "ui/DialNumbers.h"

namespace trv4::test {
namespace {

QString U(const char* text) {
    return QString::fromUtf8(text);
}

const char* const kBadNumberText =
    "Неверный номер телефона для модема! Допустимы цифры, знак + в начале, * # и запятая.";

// The window with the meter's identity typed; Start runs a stand-in for the reading that
// notes the call settings it was given.
class DialNumberFieldTest : public UiTest {
protected:
    struct Started {
        std::string number;
        bool holdPort;
    };

    MainWindow& Prepared() {
        MainWindow& w = Window();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        w.serialNumberEdit->setText("7");
        w.yearEdit->setText("2020");
        w.ReadingOverride = [this, &w](ReadingChoice) {
            started.push_back({w.Context().Dial.Number, w.Context().HoldPort});
        };
        Idle();
        return w;
    }

    static void TypePort(MainWindow& w, const char* port) {
        w.portCombo->lineEdit()->clear();
        QTest::keyClicks(w.portCombo->lineEdit(), QString::fromUtf8(port));
    }

    static void TypeNumber(MainWindow& w, const QString& number) {
        w.dialNumberEdit->clear();
        QTest::keyClicks(w.dialNumberEdit, number);
    }

    static void ClickStart(MainWindow& w) {
        Idle();
        QTest::mouseClick(w.startStopButton, Qt::LeftButton);
    }

    std::vector<Started> started;
};

TEST_F(DialNumberFieldTest, SitsUnderThePortAndTakesOnlyWhatAModemDials) {
    MainWindow& w = Prepared();
    EXPECT_EQ(w.dialNumberEdit->parentWidget(), w.portGroup);
    EXPECT_EQ(w.dialNumberLabel->text(), U("&Тел.:"));  // «Тел.:», Alt+Т
    EXPECT_EQ(w.dialNumberLabel->buddy(), w.dialNumberEdit);
    // Inside its group, below the port and level with the year in the meter group.
    EXPECT_TRUE(w.portGroup->rect().contains(w.dialNumberEdit->geometry()));
    EXPECT_GE(w.dialNumberEdit->y(), w.portCombo->geometry().bottom());
    EXPECT_EQ(w.dialNumberEdit->y(), w.yearEdit->y());
    EXPECT_TRUE(w.dialNumberEdit->text().isEmpty());  // a direct line until a number is typed
    EXPECT_TRUE(w.dialNumberEdit->isEnabled());

    // Keys that type anything else are eaten, as in the digit fields.
    TypeNumber(w, QStringLiteral("+7 (900) 123-45-67 ext.*1#,2x"));
    EXPECT_EQ(w.dialNumberEdit->text(), "+79001234567*1#,2");
    QTest::keyClick(w.dialNumberEdit, Qt::Key_Backspace);
    EXPECT_EQ(w.dialNumberEdit->text(), "+79001234567*1#,");

    // A pasted number passes no key filter; Start refuses it with its message, reads nothing
    // and keeps nothing.
    QApplication::clipboard()->setText(QStringLiteral("+7 900 123-45-67"));
    w.dialNumberEdit->clear();
    QTest::keyClick(w.dialNumberEdit, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(w.dialNumberEdit->text(), "+7 900 123-45-67");
    ClickStart(w);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, U(kBadNumberText));
    EXPECT_EQ(errors[0].caption, "TRV4_Monitor");
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(w.startStopButton->defaultAction(), w.startAction);
    EXPECT_FALSE(std::filesystem::exists(DefaultDialNumbersFile()));
}

// Whatever lands in the field (typed or pasted): the numbers trv4-read --dial takes are
// dialled as they stand, one call for the whole Start; anything else is refused.
TEST_F(DialNumberFieldTest, StartDialsTheNumberAsItStandsOrRefusesIt) {
    const std::string forty(40, '7');
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {"", true},  // a direct line
        {"+79001234567", true},
        {"*100#", true},
        {"8,,9001234567", true},
        {forty, true},
        {"+" + forty, true},
        {forty + "7", false},
        {"+", false},
        {"79+01", false},
        {"+7 9001234567", false},
        {"123;ATH", false},
        {"123\rATH", false},
        {"ATD123", false},
    };
    MainWindow& w = Prepared();
    TypePort(w, "/dev/ttyTRV9");
    for (const auto& c : cases) {
        errors.clear();
        started.clear();
        w.dialNumberEdit->setText(QString::fromStdString(c.text));
        ClickStart(w);
        if (!c.accepted) {
            ASSERT_EQ(errors.size(), 1u) << c.text;
            EXPECT_EQ(errors[0].text, U(kBadNumberText)) << c.text;
            EXPECT_TRUE(started.empty()) << c.text;
            continue;
        }
        EXPECT_TRUE(errors.empty()) << c.text << ": " << errors.front().text.toStdString();
        ASSERT_EQ(started.size(), 1u) << c.text;
        EXPECT_EQ(started[0].number, c.text);
        // A call is held from one reading of the Start to the next; a direct line is not.
        EXPECT_EQ(started[0].holdPort, !c.text.empty()) << c.text;
    }
}

// A network port is a connection already: the field is disabled (so neither Alt+Т nor the mouse
// reaches it) and its number, even one that could not be dialled, is ignored; a local port takes
// it up again.
TEST_F(DialNumberFieldTest, ANetworkPortDisablesTheFieldAndDialsNothing) {
    MainWindow& w = Prepared();
    TypePort(w, "/dev/ttyTRV9");
    TypeNumber(w, QStringLiteral("+79001234567"));

    TypePort(w, "tcp://127.0.0.1:4001");
    EXPECT_FALSE(w.dialNumberEdit->isEnabled());
    EXPECT_FALSE(w.dialNumberLabel->isEnabled());
    EXPECT_EQ(w.dialNumberEdit->text(), "+79001234567");  // kept for a local port
    ClickStart(w);
    w.dialNumberEdit->setText(QStringLiteral("not a number"));
    ClickStart(w);
    EXPECT_TRUE(errors.empty()) << errors.front().text.toStdString();
    ASSERT_EQ(started.size(), 2u);
    for (const Started& s : started) {
        EXPECT_EQ(s.number, "");
        EXPECT_TRUE(s.holdPort);  // one connection for the Start, as on any network port
    }
    EXPECT_FALSE(std::filesystem::exists(DefaultDialNumbersFile()));

    TypePort(w, "rfc2217://[::1]:2217");
    EXPECT_FALSE(w.dialNumberEdit->isEnabled());
    TypePort(w, "/dev/ttyTRV9");
    EXPECT_TRUE(w.dialNumberEdit->isEnabled());
    EXPECT_TRUE(w.dialNumberLabel->isEnabled());
}

// The field offers the number last dialled through the port chosen from the list (with real
// key presses), in this window and the next; a Start without a number makes the port a
// direct line again.
TEST_F(DialNumberFieldTest, EachPortChosenOffersTheNumberLastDialledThroughIt) {
    ASSERT_TRUE(qputenv("TRV4_EXTRA_PORTS", "/tmp/zz-trv4-a:/tmp/zz-trv4-b"));
    MainWindow& w = Prepared();
    const int a = w.portCombo->findText("/tmp/zz-trv4-a");
    ASSERT_GE(a, 0);
    ASSERT_EQ(w.portCombo->findText("/tmp/zz-trv4-b"), a + 1);
    w.portCombo->setCurrentIndex(a);
    w.portCombo->setFocus(Qt::TabFocusReason);
    const auto choose = [&w](Qt::Key key, const char* port) {
        QTest::keyClick(w.portCombo, key);
        ASSERT_EQ(w.PortNameText(), port);
    };

    TypeNumber(w, QStringLiteral("+79001111111"));
    ClickStart(w);
    choose(Qt::Key_Down, "/tmp/zz-trv4-b");
    EXPECT_EQ(w.dialNumberEdit->text(), "");
    TypeNumber(w, QStringLiteral("+79002222222"));
    ClickStart(w);
    choose(Qt::Key_Up, "/tmp/zz-trv4-a");
    EXPECT_EQ(w.dialNumberEdit->text(), "+79001111111");
    // Typing a port name leaves the field alone: it is the person's to fill.
    TypePort(w, "/tmp/zz-trv4-b");
    EXPECT_EQ(w.dialNumberEdit->text(), "+79001111111");
    w.portCombo->setCurrentIndex(a);

    // Read over a cable this time: the port is a direct line from now on.
    w.dialNumberEdit->clear();
    ClickStart(w);
    ASSERT_EQ(started.size(), 3u);
    EXPECT_TRUE(errors.empty()) << errors.front().text.toStdString();
    EXPECT_EQ(LoadDialNumbers(DefaultDialNumbersFile()),
              (std::vector<PortDialNumber>{{"/tmp/zz-trv4-b", "+79002222222"}}));

    MainWindow next;
    qunsetenv("TRV4_EXTRA_PORTS");
    next.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&next));
    next.portCombo->setCurrentIndex(a);
    next.portCombo->setFocus(Qt::TabFocusReason);
    QTest::keyClick(next.portCombo, Qt::Key_Down);
    ASSERT_EQ(next.PortNameText(), "/tmp/zz-trv4-b");
    EXPECT_EQ(next.dialNumberEdit->text(), "+79002222222");
    QTest::keyClick(next.portCombo, Qt::Key_Up);
    EXPECT_EQ(next.dialNumberEdit->text(), "");
}

// A configuration folder that cannot be written is no reason to stop the reading.
TEST_F(DialNumberFieldTest, ANumberThatCannotBeKeptStillDials) {
    WriteBytes(Folder() / "config", "a file where the folder should be");
    MainWindow& w = Prepared();
    TypePort(w, "/dev/ttyTRV9");
    TypeNumber(w, QStringLiteral("+79001234567"));
    ClickStart(w);
    EXPECT_TRUE(errors.empty()) << errors.front().text.toStdString();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].number, "+79001234567");
}

// The file is the person's too: lines that are not ours are passed over, one entry per port,
// newest first, and no more than the limit.
TEST_F(UiTest, DialNumbersFileKeepsOneValidNumberPerLocalPort) {
    const std::filesystem::path file = Folder() / "dial-numbers";
    WriteBytes(file,
               "COM5\t+79001234567\r\n"
               "no tab here\n"
               "tcp://10.0.0.5:4001\t+79001234567\n"  // a network port dials nothing
               "COM6\t+7 900\n"                       // not a number a modem takes
               "\t+79001234567\n"
               "COM5\t+79009999999\n"  // an older line for the same port
               "/dev/ttyUSB0\t*100#,1\n");
    EXPECT_EQ(LoadDialNumbers(file),
              (std::vector<PortDialNumber>{{"COM5", "+79001234567"}, {"/dev/ttyUSB0", "*100#,1"}}));
    EXPECT_EQ(DialNumberOf(file, "/dev/ttyUSB0"), "*100#,1");
    EXPECT_EQ(DialNumberOf(file, "COM7"), "");
    EXPECT_TRUE(LoadDialNumbers(Folder() / "missing").empty());

    std::string error;
    for (int port = 0; port < 10; ++port) {
        ASSERT_TRUE(RememberDialNumber(file, "COM" + std::to_string(10 + port),
                                       std::to_string(100 + port), error))
            << error;
    }
    const std::vector<PortDialNumber> kept = LoadDialNumbers(file);
    ASSERT_EQ(kept.size(), kDialNumberPortLimit);
    EXPECT_EQ(kept.front(), (PortDialNumber{"COM19", "109"}));
    EXPECT_EQ(kept.back(), (PortDialNumber{"COM12", "102"}));
    EXPECT_EQ(ReadBytes(file).substr(0, 19), "COM19\t109\nCOM18\t108");

    for (const auto& [port, number] : {std::pair{"tcp://10.0.0.5:4001", "123"},
                                       std::pair{"COM1\nCOM2", "123"}, std::pair{"COM1", "12 3"}}) {
        EXPECT_FALSE(RememberDialNumber(file, port, number, error)) << port << " " << number;
    }
    EXPECT_EQ(LoadDialNumbers(file), kept);
}

}  // namespace
}  // namespace trv4::test
