// The window calling a meter through a modem on a COM port, under Wine: with-meter.sh --modem
// makes the Linux simulated modem COM<n> of the Wine prefix and checks afterwards what the
// modem saw of the call.
//   TRV4_TEST_PORT  the modem's port (COM10); the test skips without it

#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>
#include <cstdlib>

#include "protocol/Cp1251.h"
#include "ui/StatusBar.h"
#include "ui/UiFixture.h"

namespace trv4::test {
namespace {

TEST_F(UiTest, ATypedNumberIsCalledThroughTheComPortAndHungUp) {
    const char* port = std::getenv("TRV4_TEST_PORT");
    if (port == nullptr || *port == '\0') GTEST_SKIP() << "TRV4_TEST_PORT names no port";
    MainWindow& w = Window();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClicks(w.serialNumberEdit, "7");
    QTest::keyClicks(w.yearEdit, "2020");
    w.portCombo->lineEdit()->clear();
    QTest::keyClicks(w.portCombo->lineEdit(), QString::fromLatin1(port));
    QTest::keyClicks(w.dialNumberEdit, "+79001234567");
    Idle();
    QTest::mouseClick(w.startStopButton, Qt::LeftButton);
    Idle();  // log lines posted at the very end are still queued
    Idle();

    for (const ShownBox& box : errors) ADD_FAILURE() << box.text.toStdString();
    EXPECT_EQ(w.statusPanels->PanelText(2).toStdString(), "Чтение текущих данных завершено.");
    EXPECT_EQ(w.ValueLabel(1), "1.27");
    const std::string log = ReadBytes(Folder() / "TRV4_Monitor.log");
    for (const std::string note : {" --- ATD+79001234567\r", " --- CONNECT 9600\r", " --- +++\r",
                                   " --- ATH\r", " --- OK\r"}) {
        EXPECT_NE(log.find(port + note), std::string::npos) << note << "\n" << log;
    }
    EXPECT_NE(log.find(Utf8ToCp1251(", завершён\r")), std::string::npos) << log;
    EXPECT_EQ(w.startStopButton->defaultAction(), w.startAction);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Folder() / "TXT" / "TRV-4_007"))
        files += entry.path().filename().string().starts_with("007_curr_") ? 1 : 0;
    EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace trv4::test
