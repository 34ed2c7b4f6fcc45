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
    std::vector<const char*> stops;  // from Edit1 on, once round
};

void PrintTo(const FocusCase& c, std::ostream* out) {
    *out << c.name;
}

const char* const kTopBand[] = {"Edit1", "Edit2", "ComboBox1", "BitBtn1", "BitBtn2", "tabs"};

std::vector<const char*> TopBandThen(std::initializer_list<const char*> page) {
    std::vector<const char*> stops(std::begin(kTopBand), std::end(kTopBand));
    stops.insert(stops.end(), page);
    return stops;
}

// Real Tab and Shift+Tab presses, sent to whatever has the focus, as a keyboard does.
class FocusOrderTest : public UiTest, public ::testing::WithParamInterface<FocusCase> {
protected:
    // The control that holds the focus, by name: a control's inner parts (the line edit of a
    // combo box or a date field) count as the control; the page tabs are "tabs".
    std::string FocusStop() {
        TfmMainForm& w = Window();
        for (QWidget* widget = QApplication::focusWidget(); widget != nullptr;
             widget = widget->parentWidget()) {
            if (widget == w.PageControl1->tabBar()) return "tabs";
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
        "Edit1",     "Edit2",  "ComboBox1", "BitBtn1", "BitBtn2", "ComboBox2", "CheckBox1",
        "CheckBox2", "DEdit1", "TEdit1",    "DEdit2",  "TEdit2",  "Memo1"};
};

TEST_P(FocusOrderTest, TabVisitsEveryControlInOrderAndShiftTabGoesBack) {
    const FocusCase& c = GetParam();
    TfmMainForm& w = Window();
    w.Edit1->setText("7");  // so that Start is enabled
    w.Edit2->setText("2010");
    w.PageControl1->setCurrentIndex(c.page);
    w.CheckBox2->setChecked(c.allArchives);
    if (!c.allArchives) w.CheckBox1->setChecked(c.wholeArchive);
    Idle();  // the enabling rules follow the boxes when the application goes idle
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.Edit1->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(FocusStop(), "Edit1");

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
    EXPECT_EQ(w.PageControl1->currentIndex(), c.page);  // moving through the tabs keeps the page
}

INSTANTIATE_TEST_SUITE_P(
    Pages, FocusOrderTest,
    ::testing::Values(FocusCase{"CurrentData", 0, false, false, TopBandThen({})},
                      FocusCase{"Archives", 1, false, false,
                                TopBandThen({"ComboBox2", "CheckBox1", "CheckBox2", "DEdit1",
                                             "TEdit1", "DEdit2", "TEdit2", "Memo1"})},
                      FocusCase{"WholeArchive", 1, true, false,
                                TopBandThen({"ComboBox2", "CheckBox1", "CheckBox2", "Memo1"})},
                      FocusCase{"AllArchives", 1, true, true, TopBandThen({"CheckBox2", "Memo1"})}),
    [](const ::testing::TestParamInfo<FocusCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trv4::test
