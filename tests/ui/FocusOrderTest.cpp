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

const char* const kTopBand[] = {"serialNumberEdit", "yearEdit",   "portCombo", "dialNumberEdit",
                                "startStopButton",  "exitButton", "tabs"};

std::vector<const char*> TopBandThen(std::initializer_list<const char*> page) {
    std::vector<const char*> stops(std::begin(kTopBand), std::end(kTopBand));
    stops.insert(stops.end(), page);
    return stops;
}

// A network port: the number field is disabled and Tab passes it by.
std::vector<const char*> NetworkTopBandThen(std::initializer_list<const char*> page) {
    std::vector<const char*> stops = TopBandThen(page);
    std::erase_if(stops,
                  [](const char* stop) { return std::string_view(stop) == "dialNumberEdit"; });
    return stops;
}

// Real Tab and Shift+Tab presses, sent to whatever has the focus, as a keyboard does.
class FocusOrderTest : public UiTest, public ::testing::WithParamInterface<FocusCase> {
protected:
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

    void Press(Qt::Key key) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    }

    static constexpr const char* kStops[] = {
        "serialNumberEdit", "yearEdit",     "portCombo",    "dialNumberEdit",
        "startStopButton",  "exitButton",   "archiveCombo", "wholeArchiveCheck",
        "allArchivesCheck", "fromDateEdit", "fromTimeEdit", "toDateEdit",
        "toTimeEdit",       "listing"};
};

TEST_P(FocusOrderTest, TabVisitsEveryControlInOrderAndShiftTabGoesBack) {
    const FocusCase& c = GetParam();
    MainWindow& w = Window();
    w.serialNumberEdit->setText("7");  // so that Start is enabled
    w.yearEdit->setText("2010");
    if (*c.port != '\0') w.portCombo->setEditText(QString::fromUtf8(c.port));
    w.pages->setCurrentIndex(c.page);
    w.allArchivesCheck->setChecked(c.allArchives);
    if (!c.allArchives) w.wholeArchiveCheck->setChecked(c.wholeArchive);
    Idle();  // the enabling rules follow the boxes when the application goes idle
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.serialNumberEdit->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(FocusStop(), "serialNumberEdit");

    std::vector<std::string> forward;
    for (std::size_t i = 0; i < c.stops.size(); ++i) {
        Press(Qt::Key_Tab);
        forward.push_back(FocusStop());
    }
    std::vector<std::string> expected(c.stops.begin() + 1, c.stops.end());
    expected.emplace_back(c.stops.front());  // and round again
    EXPECT_EQ(forward, expected);

    std::vector<std::string> backward;
    for (std::size_t i = 0; i < c.stops.size(); ++i) {
        Press(Qt::Key_Backtab);
        backward.push_back(FocusStop());
    }
    expected.assign(c.stops.rbegin(), c.stops.rend());
    EXPECT_EQ(backward, expected);
    EXPECT_EQ(w.pages->currentIndex(), c.page);  // moving through the tabs keeps the page
}

INSTANTIATE_TEST_SUITE_P(
    Pages, FocusOrderTest,
    ::testing::Values(FocusCase{"CurrentData", 0, false, false, TopBandThen({})},
                      FocusCase{"Archives", 1, false, false,
                                TopBandThen({"archiveCombo", "wholeArchiveCheck",
                                             "allArchivesCheck", "fromDateEdit", "fromTimeEdit",
                                             "toDateEdit", "toTimeEdit", "listing"})},
                      FocusCase{"WholeArchive", 1, true, false,
                                TopBandThen({"archiveCombo", "wholeArchiveCheck",
                                             "allArchivesCheck", "listing"})},
                      FocusCase{"AllArchives", 1, true, true,
                                TopBandThen({"allArchivesCheck", "listing"})},
                      FocusCase{"NetworkPort", 0, false, false, NetworkTopBandThen({}),
                                "tcp://192.168.1.20:4001"},
                      FocusCase{"NetworkPortArchives", 1, true, false,
                                NetworkTopBandThen({"archiveCombo", "wholeArchiveCheck",
                                                    "allArchivesCheck", "listing"}),
                                "rfc2217://[::1]:2217"}),
    [](const ::testing::TestParamInfo<FocusCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trv4::test
