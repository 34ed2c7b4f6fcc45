// The disk refuses: the log file, the result folder, a full file system.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FaultFixture.h"
#include "common/FileSizeLimit.h"

namespace trv4::test {
namespace {

namespace fs = std::filesystem;

bool IsLogError(const std::string& text) {
    return text.find("TRV4_Monitor.log") != std::string::npos;
}

TEST_F(FaultTest, UnwritableLogShowsOneBoxPerLineAndTheReadingGoesOn) {
    MainWindow& w = Prepare(0);
    // Root writes through permissions; a folder in the file's place cannot be appended to.
    fs::create_directory(Folder() / "TRV4_Monitor.log");

    Start();

    ASSERT_GT(w.exchangeLogCombo->count(), 10);
    EXPECT_EQ(errors.size(), static_cast<std::size_t>(w.exchangeLogCombo->count()));
    for (const auto& text : ErrorTexts()) {
        ASSERT_TRUE(IsLogError(text)) << text;
        ASSERT_NE(text.find(std::strerror(EISDIR)), std::string::npos) << text;
    }
    EXPECT_EQ(w.PanelText(2), "Чтение текущих данных завершено.");
    for (int row = 0; row < 7; ++row) EXPECT_NE(w.ValueLabel(row), "ERROR") << row;
    EXPECT_EQ(ResultFiles("_curr_").size(), 1u);
    EXPECT_TRUE(StartIsBack());
}

struct FolderCase {
    const char* name;
    int page;
    bool midReading;                             // spoil once the first record is shown
    std::function<void(const fs::path&)> spoil;  // gets the working folder
    int error;                                   // the system's reason expected in the box
    const char* panel;
};

// Names the case in test listings instead of a dump of its bytes.
void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class ResultFolderTest : public FaultTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(ResultFolderTest, WriteFailureIsReportedOnceWithTheSystemsReason) {
    const FolderCase& c = GetParam();
    if (!c.midReading) c.spoil(Folder());  // before the window makes TXT at start-up
    MainWindow& w = Prepare(c.page, 0);
    bool spoiled = !c.midReading;
    WhileReading([&] {
        if (!spoiled && w.ListingLines().size() >= 6) {
            c.spoil(Folder());
            spoiled = true;
        }
    });

    Start();

    ASSERT_EQ(errors.size(), 1u);
    const std::string text = ErrorTexts()[0];
    EXPECT_EQ(text.rfind("Не удалось записать файл ", 0), 0u) << text;
    EXPECT_NE(text.find(std::strerror(c.error)), std::string::npos) << text;
    EXPECT_EQ(w.PanelText(2), c.panel);
    EXPECT_TRUE(StartIsBack());
    EXPECT_EQ(w.Context().Port, nullptr);
    EXPECT_TRUE(ResultFiles("_").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultFolderTest,
    ::testing::Values(FolderCase{"TxtRemovedMidArchive", 1, true,
                                 [](const fs::path& folder) { fs::remove_all(folder / "TXT"); },
                                 ENOENT, "Ошибка чтения месячного почасового архива!"},
                      FolderCase{"TxtIsAFile", 0, false,
                                 [](const fs::path& folder) {
                                     fs::remove_all(folder / "TXT");
                                     std::ofstream(folder / "TXT") << "not a folder";
                                 },
                                 ENOTDIR, "Ошибка чтения текущих данных!"}),
    [](const auto& c) { return std::string(c.param.name); });

// A folder nobody may write into, root included (permissions do not stop root): the
// file system's immutable flag, where the file system and the process's rights allow it.
class ImmutableFolder {
public:
    explicit ImmutableFolder(const fs::path& folder) : folder_(folder) { set_ = Set(true); }
    ~ImmutableFolder() {
        if (set_) Set(false);
    }
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;
    bool IsSet() const { return set_; }

private:
    bool Set(bool on) {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }

    fs::path folder_;
    bool set_ = false;
};

TEST_F(FaultTest, ReadOnlyMeterFolderIsReportedWithTheSystemsReason) {
    MainWindow& w = Prepare(0);
    fs::create_directories(MeterFolder());
    {
        ImmutableFolder readOnly(MeterFolder());
        if (!readOnly.IsSet()) GTEST_SKIP() << "no immutable folders here";
        Start();
    }

    ASSERT_EQ(errors.size(), 1u);
    const std::string text = ErrorTexts()[0];
    EXPECT_EQ(text.rfind("Не удалось записать файл ", 0), 0u) << text;
    EXPECT_NE(text.find(std::strerror(EPERM)), std::string::npos) << text;
    EXPECT_EQ(w.PanelText(2), "Ошибка чтения текущих данных!");
    EXPECT_TRUE(StartIsBack());
    EXPECT_TRUE(fs::is_empty(MeterFolder()));
}

// A size limit on files stands in for a file system that fills up.
TEST_F(FaultTest, FullDiskLeavesNoPartialResultAndNoBrokenLogLine) {
    constexpr std::size_t kLimit = 256;
    MainWindow& w = Prepare(0);
    // A log just below the limit, so that the next line only partly fits.
    std::ofstream(Folder() / "TRV4_Monitor.log", std::ios::binary)
        << std::string(kLimit - 11, 'x') + "\r";
    {
        FileSizeLimit limit(kLimit);
        Start();
    }

    std::vector<std::string> resultErrors;
    for (const auto& text : ErrorTexts()) {
        if (!IsLogError(text)) resultErrors.push_back(text);
    }
    ASSERT_EQ(resultErrors.size(), 1u);
    EXPECT_NE(resultErrors[0].find(std::strerror(EFBIG)), std::string::npos) << resultErrors[0];
    EXPECT_EQ(errors.size(), static_cast<std::size_t>(w.exchangeLogCombo->count()) + 1);
    EXPECT_EQ(w.PanelText(2), "Ошибка чтения текущих данных!");
    EXPECT_TRUE(StartIsBack());
    // Neither the result nor a half-written temporary beside it.
    EXPECT_TRUE(fs::is_empty(MeterFolder()));
    // The log holds whole lines only: the line that did not fit is not left half written.
    EXPECT_EQ(LogLines(), std::vector<std::string>{std::string(kLimit - 11, 'x')});
}

}  // namespace
}  // namespace trv4::test
