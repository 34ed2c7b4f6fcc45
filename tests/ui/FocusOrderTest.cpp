#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>

#include "UiFixture.h"

namespace trv4::test {
namespace {

struct FocusCase {
    const char* name;
    int page;
    bool wholeArchive;  // "весь архив": the date and time fields are disabled
    bool allArchives;  // "ВСЕ АРХИВЫ": the archive list and "весь архив" are locked
    std::vector<const char*> stops;  // from serialNumberEdit on, once round
    const char* port = "";           // typed into the port field; a network port dials nothing
};

void PrintTo(const FocusCase& c, std::ostream* out) {
    *out << c.name;
}

// The number a modem dials is no stop: the port leads straight on to Start.
const char* const kTopBand[] = {"serialNumberEdit", "yearEdit",   "portCombo",
                                "startStopButton",  "exitButton", "tabs"};

std::vector<const char*> TopBandThen(std::initializer_list<const char*> page) {
    std::vector<const char*> stops(std::begin(kTopBand), std::end(kTopBand));
    stops.insert(stops.end(), page);
    return stops;
}

// Real Tab and Shift+Tab presses, sent to whatever has the focus, as a keyboard does.
class FocusTest : public UiTest {
protected:
    // The window with serial number and year typed (so that Start is enabled), the port given,
    // active, the focus in the serial number field.
    MainWindow& Ready(const char* port) {
        MainWindow& w = Window();
        w.serialNumberEdit->setText("7");
        w.yearEdit->setText("2010");
        if (*port != '\0') w.portCombo->setEditText(QString::fromUtf8(port));
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        w.serialNumberEdit->setFocus(Qt::OtherFocusReason);
        Idle();  // the enabling rules follow the fields when the application goes idle
        return w;
    }

    // The control that holds the focus, by name: a control's inner parts (the line edit of a
    // combo box or a date field) count as the control; the page tabs are "tabs".
    std::string FocusStop() {
        MainWindow& w = Window();
        for (QWidget* widget = QApplication::focusWidget(); widget != nullptr;
             widget = widget->parentWidget()) {
            if (widget == w.pages->tabBar()) return "tabs";
            for (const char* name : kStops) {
                if (widget->objectName() == QLatin1String(name)) return name;
            }
            if (widget == &w) break;
        }
        const QWidget* focus = QApplication::focusWidget();
        return focus == nullptr ? "(none)"
                                : "(" + std::string(focus->metaObject()->className()) + " " +
                                      focus->objectName().toStdString() + ")";
    }

    static constexpr const char* kStops[] = {
        "serialNumberEdit", "yearEdit",     "portCombo",    "dialNumberEdit",
        "startStopButton",  "exitButton",   "archiveCombo", "wholeArchiveCheck",
        "allArchivesCheck", "fromDateEdit", "fromTimeEdit", "toDateEdit",
        "toTimeEdit",       "listing"};
};

class FocusOrderTest : public FocusTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(FocusOrderTest, TabVisitsEveryControlInOrderAndShiftTabGoesBack) {
    const FocusCase& c = GetParam();
    MainWindow& w = Ready(c.port);
    w.pages->setCurrentIndex(c.page);
    w.allArchivesCheck->setChecked(c.allArchives);
    if (!c.allArchives) w.wholeArchiveCheck->setChecked(c.wholeArchive);
    Idle();
    ASSERT_EQ(FocusStop(), "serialNumberEdit");

    std::vector<std::string> forward;
    for (std::size_t i = 0; i < c.stops.size(); ++i) {
        PressKey(Qt::Key_Tab);
        forward.push_back(FocusStop());
    }
    std::vector<std::string> expected(c.stops.begin() + 1, c.stops.end());
    expected.emplace_back(c.stops.front());  // and round again
    EXPECT_EQ(forward, expected);

    std::vector<std::string> backward;
    for (std::size_t i = 0; i < c.stops.size(); ++i) {
        PressKey(Qt::Key_Backtab);
        backward.push_back(FocusStop());
    }
    expected.assign(c.stops.rbegin(), c.stops.rend());
    EXPECT_EQ(backward, expected);
    EXPECT_EQ(w.pages->currentIndex(), c.page);  // moving through the tabs keeps the page
}

INSTANTIATE_TEST_SUITE_P(
    Pages, FocusOrderTest,
    ::testing::Values(
        FocusCase{"CurrentData", 0, false, false, TopBandThen({})},
        FocusCase{
            "Archives", 1, false, false,
            TopBandThen({"archiveCombo", "wholeArchiveCheck", "allArchivesCheck", "fromDateEdit",
                         "fromTimeEdit", "toDateEdit", "toTimeEdit", "listing"})},
        FocusCase{
            "WholeArchive", 1, true, false,
            TopBandThen({"archiveCombo", "wholeArchiveCheck", "allArchivesCheck", "listing"})},
        FocusCase{"AllArchives", 1, true, true, TopBandThen({"allArchivesCheck", "listing"})},
        FocusCase{"LocalPort", 0, false, false, TopBandThen({}), "/dev/ttyTRV9"},
        FocusCase{"NetworkPort", 0, false, false, TopBandThen({}), "tcp://192.168.1.20:4001"},
        FocusCase{"NetworkPortArchives", 1, true, false,
                  TopBandThen({"archiveCombo", "wholeArchiveCheck", "allArchivesCheck", "listing"}),
                  "rfc2217://[::1]:2217"}),
    [](const ::testing::TestParamInfo<FocusCase>& row) { return std::string(row.param.name); });

struct NumberFieldCase {
    const char* name;
    const char* port;
    bool byMouse;   // clicked, else its label's Alt+Т
    bool reached;   // false: disabled for a network port, the focus stays put
    Qt::Key leave;  // Tab or Shift+Tab out of it
    const char* leadsTo;
};

void PrintTo(const NumberFieldCase& c, std::ostream* out) {
    *out << c.name;
}

class NumberFieldFocusTest : public FocusTest,
                             public ::testing::WithParamInterface<NumberFieldCase> {};

// Out of the Tab order, the field is reached by its label's mnemonic or the mouse, and leaves
// into the order at its place: on to Start, back to the port.
TEST_P(NumberFieldFocusTest, ReachedByItsLabelOrTheMouseAndLeftIntoTheTabOrder) {
    const NumberFieldCase& c = GetParam();
    MainWindow& w = Ready(c.port);
    // «Тел.:» with the Т underlined.
    EXPECT_EQ(w.dialNumberLabel->text(), QString::fromUtf8("&Тел.:"));
    EXPECT_EQ(w.dialNumberLabel->buddy(), w.dialNumberEdit);
    if (c.byMouse) {
        QTest::mouseClick(w.dialNumberEdit, Qt::LeftButton);
    } else {
        PressLetter(QChar(u'Т'), Qt::AltModifier);
    }
    if (!c.reached) {
        EXPECT_EQ(FocusStop(), "serialNumberEdit");
        return;
    }
    ASSERT_EQ(FocusStop(), "dialNumberEdit");
    TypeKeys(QStringLiteral("+79001234567"));
    EXPECT_EQ(w.dialNumberEdit->text(), "+79001234567");
    PressKey(c.leave);
    EXPECT_EQ(FocusStop(), c.leadsTo);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, NumberFieldFocusTest,
    ::testing::Values(NumberFieldCase{"AltTeThenTab", "/dev/ttyTRV9", false, true, Qt::Key_Tab,
                                      "startStopButton"},
                      NumberFieldCase{"AltTeThenShiftTab", "/dev/ttyTRV9", false, true,
                                      Qt::Key_Backtab, "portCombo"},
                      NumberFieldCase{"ClickThenTab", "/dev/ttyTRV9", true, true, Qt::Key_Tab,
                                      "startStopButton"},
                      NumberFieldCase{"ClickThenShiftTab", "/dev/ttyTRV9", true, true,
                                      Qt::Key_Backtab, "portCombo"},
                      NumberFieldCase{"AltTeOnANetworkPort", "tcp://192.168.1.20:4001", false,
                                      false, Qt::Key_Tab, ""},
                      NumberFieldCase{"ClickOnANetworkPort", "tcp://192.168.1.20:4001", true, false,
                                      Qt::Key_Tab, ""}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trv4::test
