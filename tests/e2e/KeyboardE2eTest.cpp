// A reading started from the keyboard alone, as the window opens: serial number, Tab, year,
// Tab, port, Tab to Start, and space.

#include <QApplication>
#include <QTabBar>

#include "E2eFixture.h"

namespace trv4::test {
namespace {

struct KeyPath {
    const char* name;
    std::vector<Qt::Key> toStart;  // from the port on
    int page;
    const char* suffix;     // of the result file
    const char* completed;  // what panel 2 starts with afterwards
};

void PrintTo(const KeyPath& c, std::ostream* os) {
    *os << c.name;
}

class KeyboardE2eTest : public E2eTest, public ::testing::WithParamInterface<KeyPath> {};

TEST_P(KeyboardE2eTest, TheKeysAloneStartTheReading) {
    const KeyPath& c = GetParam();
    MainWindow& w = Window();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.Context().Formats = DateTimeFormats{};
    ASSERT_EQ(QApplication::focusWidget(), w.serialNumberEdit);  // where the window opens

    TypeKeys(QStringLiteral("7"));
    PressKey(Qt::Key_Tab);
    TypeKeys(QStringLiteral("2020"));
    PressKey(Qt::Key_Tab);
    // The whole name is selected on the way in: typing replaces it.
    TypeKeys(QString::fromStdString(Meter().DevicePath()));
    ASSERT_EQ(w.PortNameText(), Meter().DevicePath());
    for (Qt::Key key : c.toStart) PressKey(key);
    ASSERT_EQ(QApplication::focusWidget(), w.startStopButton);
    PressKey(Qt::Key_Space);  // the reading runs inside the key's release
    Idle();
    Idle();

    EXPECT_EQ(w.pages->currentIndex(), c.page);
    EXPECT_TRUE(errors.empty()) << errors.front().text.toStdString();
    EXPECT_EQ(Panel(w, 2).rfind(c.completed, 0), 0u) << Panel(w, 2);
    EXPECT_EQ(ResultFiles(c.suffix).size(), 1u);
    EXPECT_GT(Meter().SignOnsSeen(), 0);
    EXPECT_EQ(w.startStopButton->defaultAction(), w.startAction);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, KeyboardE2eTest,
    ::testing::Values(
        KeyPath{"CurrentData", {Qt::Key_Tab}, 0, "_curr", "Чтение текущих данных завершено."},
        // Past Start and Exit to the tabs, the next page, "весь архив" ticked, and back to
        // Start.
        KeyPath{"WholeHourlyArchive",
                {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Right, Qt::Key_Tab, Qt::Key_Tab,
                 Qt::Key_Space, Qt::Key_Backtab, Qt::Key_Backtab, Qt::Key_Backtab, Qt::Key_Backtab},
                1,
                "_h",
                "Чтение месячного почасового архива завершено."}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace trv4::test
