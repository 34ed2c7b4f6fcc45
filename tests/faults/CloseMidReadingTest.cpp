// The window closed while a reading runs: the reading ends and saves its file first.

#include "FaultFixture.h"

namespace trv4::test {
namespace {

struct CloseCase {
    const char* name;
    int page;
    bool allArchives;
    // Panel 2 once the reading has ended: the stopped text, or, when the engine saw the stop
    // between a request and its reply, the reader's failure text (without a box).
    std::vector<std::string> panels;
    std::vector<const char*> writtenKinds;  // result files expected
    std::vector<const char*> absentKinds;
};

// Names the case in test listings instead of a dump of its bytes.
void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class CloseMidReadingTest : public FaultTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseMidReadingTest, ReadingEndsAndSavesThenTheWindowCloses) {
    const CloseCase& c = GetParam();
    MainWindow& w = Prepare(c.page, 0);
    if (c.allArchives) w.allArchivesCheck->click();
    bool closed = false;
    WhileReading([&] {
        // Once the first value or the first record is shown.
        const bool shown = c.page == 0 ? !w.ValueLabel(0).empty() : w.ListingLines().size() >= 6;
        if (!closed && shown) {
            closed = true;
            w.close();
        }
    });

    Start();

    ASSERT_TRUE(closed);
    EXPECT_TRUE(errors.empty()) << ErrorTexts().front();
    EXPECT_NE(std::find(c.panels.begin(), c.panels.end(), w.PanelText(2)), c.panels.end())
        << w.PanelText(2);
    EXPECT_EQ(w.Context().Port, nullptr);
    for (const char* kind : c.writtenKinds) EXPECT_EQ(ResultFiles(kind).size(), 1u) << kind;
    for (const char* kind : c.absentKinds) EXPECT_TRUE(ResultFiles(kind).empty()) << kind;
    if (c.page == 1) {
        const auto lines = ResultLines(ResultFiles("_h_").at(0));
        ASSERT_GE(lines.size(), 8u);
        EXPECT_EQ(lines[lines.size() - 2].rfind(sim::ToCp1251("Чтение прервано ("), 0), 0u);
        EXPECT_NE(lines[5].find(Meter().Archive(0).records[0][6]), std::string::npos);
    } else {
        EXPECT_EQ(ResultLines(ResultFiles("_curr_").at(0)).size(), 12u);
    }

    // Still open when the reading returned; the close follows at once.
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(WaitUntil([&w] { return !w.isVisible(); }));
    EXPECT_TRUE(w.Context().Tables.SystemStatusList.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloseMidReadingTest,
    ::testing::Values(CloseCase{"HourlyArchive",
                                1,
                                false,
                                {"Чтение месячного почасового архива прервано пользователем.",
                                 "Ошибка чтения месячного почасового архива!"},
                                {"_h_", "_ae_"},
                                {}},
                      CloseCase{"AllArchives",
                                1,
                                true,
                                {"Чтение месячного почасового архива прервано пользователем.",
                                 "Ошибка чтения месячного почасового архива!"},
                                {"_h_", "_ae_"},
                                {"_d_", "_m_", "_c_"}},
                      CloseCase{"CurrentData",
                                0,
                                false,
                                {"Чтение текущих данных прервано пользователем."},
                                {"_curr_"},
                                {}}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace trv4::test
