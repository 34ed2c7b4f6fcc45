#include "ReadingTestSupport.h"
#include "reading/PortOpenFailure.h"

namespace trv4::test {
namespace {

const std::array<std::string, 7> kEmptyValues{};

// A port that cannot be opened: the session fails at once, saying why, and the result file is
// still written, for the current data and for an archive.
class UnopenablePortTest : public ReadingTest, public ::testing::WithParamInterface<int> {};

TEST_P(UnopenablePortTest, FailsAtOnceAndStillWritesTheFile) {
    window.page = GetParam();
    window.portName = (folder.path() / "no-such-port").string();
    const std::string text = PortOpenFailureText(
        window.portName, {PortOpenErrorKind::NoDevice, "No such file or directory", ""});

    const ReadingOutcome outcome =
        window.page == 0 ? procedures.ReadCurrentData() : procedures.ReadHourlyArchive();

    EXPECT_EQ(outcome, ReadingOutcome::PortNotOpened);
    EXPECT_EQ(window.errors, std::vector<std::string>{text});
    EXPECT_EQ(context.Port, nullptr);
    EXPECT_EQ(window.actions, (std::vector<ReadAction>{ReadAction::Stop, ReadAction::Start}));
    EXPECT_TRUE(window.log.Lines().empty());
    if (window.page == 0) {
        EXPECT_EQ(window.panels[2], "Ошибка чтения текущих данных!");
        EXPECT_EQ(ResultBytes("_curr"), CurrentDataFile(kEmptyValues));
        return;
    }
    EXPECT_EQ(window.panels[2], "Ошибка чтения месячного почасового архива!");
    EXPECT_EQ(window.memo.back(), text + " (00:00:05).");
    EXPECT_EQ(ResultBytes("_h"),
              ResultFileBytes({"Счётчик ТРВ4, №007.", "Месячный почасовой архив.",
                               "Все записи архива.", kReadingDateLine}));
    EXPECT_EQ(ResultBytes("_ae"),
              ResultFileBytes({"\rЗа данный период нештатных ситуаций нет!\r", kReadingDateLine}));
}

INSTANTIATE_TEST_SUITE_P(Pages, UnopenablePortTest, ::testing::Values(0, 1), [](const auto& p) {
    return p.param == 0 ? std::string("CurrentData") : std::string("HourlyArchive");
});

// The result file cannot be written (TXT/ is gone): one message box with the system's reason,
// the reader's failure text, the Start button back and the port released.
class MissingFolderTest : public ReadingTest, public ::testing::WithParamInterface<int> {};

TEST_P(MissingFolderTest, ReportsTheWriteFailure) {
    window.page = GetParam();
    StartMeter(SmallArchives());
    std::filesystem::remove_all(folder.path() / "TXT");

    if (window.page == 0)
        procedures.ReadCurrentData();
    else
        procedures.ReadHourlyArchive();

    ASSERT_EQ(window.errors.size(), 1u);
    EXPECT_FALSE(window.errors[0].empty());
    EXPECT_EQ(context.Port, nullptr);
    EXPECT_EQ(window.actions, (std::vector<ReadAction>{ReadAction::Stop, ReadAction::Start}));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "TXT"));
    if (window.page == 0) {
        EXPECT_EQ(window.panels[2], "Ошибка чтения текущих данных!");
        EXPECT_FALSE(window.values[1].empty());  // the values were read all the same
        return;
    }
    EXPECT_EQ(window.panels[2], "Ошибка чтения месячного почасового архива!");
    EXPECT_EQ(window.memo.back(), window.errors[0] + " (00:00:05).");
}

INSTANTIATE_TEST_SUITE_P(Pages, MissingFolderTest, ::testing::Values(0, 1), [](const auto& p) {
    return p.param == 0 ? std::string("CurrentData") : std::string("HourlyArchive");
});

// The tab shown when the reading ends decides the file: an archive reading that ends on the
// current-data tab leaves a current-data file (the situations report is written all the same).
TEST_F(ReadingTest, TabShownAtTheEndDecidesTheFile) {
    StartMeter(SmallArchives());
    window.page = 1;
    // The values of an earlier current-data reading, kept in the result and shown.
    context.Result.values = window.values = {"a", "b", "c", "d", "e", "f", "g"};
    onProcessMessages = [&] {
        if (window.memo.size() > 3) window.page = 0;
    };

    procedures.ReadHourlyArchive();

    EXPECT_TRUE(window.errors.empty());
    EXPECT_EQ(ResultBytes("_curr"), CurrentDataFile(context.Result.values));
    EXPECT_FALSE(HasResultFile("_h"));
    EXPECT_TRUE(HasResultFile("_ae"));
    EXPECT_EQ(window.panels[2].rfind("Чтение месячного почасового архива завершено.", 0), 0u);
}

}  // namespace
}  // namespace trv4::test
