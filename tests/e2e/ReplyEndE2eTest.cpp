// Either reply-end rule reads the same meter into the same files and the same exchange log.

#include "E2eFixture.h"
#include "protocol/Settings.h"

namespace trv4::test {
namespace {

// A result file with what differs from one reading to the next masked: the reading date and
// the time an archive took.
std::string Masked(const std::string& cp1251) {
    static const std::regex readingDate(sim::ToCp1251("Дата считывания: ") + R"([\d.: ]+\.)");
    static const std::regex elapsed(R"(\(\d\d:\d\d:\d\d\)\.)");
    return std::regex_replace(std::regex_replace(cp1251, readingDate, "<reading date>."), elapsed,
                              "(<elapsed>).");
}

class BothReplyEndsE2eTest : public E2eTest {
protected:
    void TearDown() override {
        OverrideReplyEnd(saved_);
        E2eTest::TearDown();
    }

    // The exchange-log file's lines from the given one on, each without its date and time.
    std::vector<std::string> LogLinesFrom(std::size_t first) const {
        static const std::regex stamp(R"(\d\d:\d\d:\d{4} \d\d:\d\d:\d\d\.\d{3} )");
        const std::vector<std::string> lines = Split(LogFile(), '\r');
        std::vector<std::string> unstamped;
        for (std::size_t i = first; i < lines.size(); ++i) {
            std::smatch m;
            EXPECT_TRUE(std::regex_search(lines[i], m, stamp) && m.position(0) == 0) << lines[i];
            unstamped.push_back(m.suffix());
        }
        return unstamped;
    }

private:
    const ReplyEndRule saved_ = ReplyEndSetting();
};

TEST_F(BothReplyEndsE2eTest, SameFilesAndLogLinesWithEitherRule) {
    sim::MeterConfig config = SmallMeter();
    config.abnormalShare = 0.4;  // so that the report of abnormal situations has lines
    Meter(config).SetValue("1:400.0", {"2026-12-15,13:45:07"});
    MainWindow& w = Prepared(1);
    w.archiveCombo->setCurrentIndex(0);
    if (!w.wholeArchiveCheck->isChecked())
        QTest::mouseClick(w.wholeArchiveCheck, Qt::LeftButton);  // whole

    std::vector<std::vector<std::string>> logs;
    std::size_t logged = 0;
    for (const ReplyEndRule rule : {ReplyEndRule::Silence, ReplyEndRule::Frame}) {
        OverrideReplyEnd(rule);
        for (const int page : {0, 1}) {
            w.pages->setCurrentIndex(page);
            Idle();
            ClickStart(w);
        }
        logs.push_back(LogLinesFrom(logged));
        logged += logs.back().size();
    }

    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(Meter().Archive(0).records.size(), 5u);
    ASSERT_FALSE(logs[0].empty());
    EXPECT_EQ(logs[1], logs[0]);
    for (const char* kind : {"_curr", "_h", "_ae"}) {
        SCOPED_TRACE(kind);
        const auto files = ResultFiles(kind);
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(Masked(ReadBytes(files[1])), Masked(ReadBytes(files[0])));
    }
}

}  // namespace
}  // namespace trv4::test
