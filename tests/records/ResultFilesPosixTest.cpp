/*
 * Supplies the POSIX error codes that the shared result file tests expect, and adds tests that
 * need POSIX means. A file size limit makes a rewrite fail partway, to show that the older file
 * survives, and LC_ALL is switched to see which date formats LocaleDateTimeFormats picks.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "RecordsTestSupport.h"
#include "common/FileSizeLimit.h"
#include "output/DateFormats.h"
#include "output/ResultFiles.h"
#include "protocol/Cp1251.h"

namespace trv4 {

namespace test {

std::error_code MissingFolderError() {
    return {ENOENT, std::system_category()};
}
std::error_code FolderIsAFileError() {
    return {ENOTDIR, std::system_category()};
}
std::error_code TargetIsAFolderError() {
    return {EISDIR, std::system_category()};
}

}  // namespace test

namespace {

namespace fs = std::filesystem;
using test::ExpectWriteFails;
using test::FileSizeLimit;
using test::FolderEntries;
using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

TEST(WriteResultFile, FailedRewriteKeepsTheOlderFileIntact) {
    TempFolder temp;
    const fs::path path = temp.path() / "007_h_091020_153025.txt";
    WriteBytes(path, "old\r\n");
    // One line takes 37 characters plus CR LF, 39 bytes in CP1251, so 50 lines need 1950 bytes and
    // cannot fit within the limit of 256.
    const std::vector<std::string> lines(50, "Дата считывания: 20.10.2009 15:30:25.");
    {
        // The limit must end with this block, because the same lines are written in full below.
        FileSizeLimit limit(256);
        ExpectWriteFails(path.string(), lines, {EFBIG, std::system_category()});
    }
    EXPECT_EQ(ReadBytes(path), "old\r\n");
    EXPECT_EQ(FolderEntries(temp.path()), std::vector<std::string>{path.filename().string()});

    WriteResultFile(path.string(), lines);
    EXPECT_EQ(ReadBytes(path).size(), 50u * (Utf8Length(lines[0]) + 2));
}

// Sets LC_ALL for one test and restores it afterwards.
class LcAll {
public:
    explicit LcAll(const char* value) {
        // The old value is copied, since setenv may invalidate the pointer getenv returned.
        if (const char* old = getenv("LC_ALL")) saved_ = old;
        setenv("LC_ALL", value, 1);
    }
    ~LcAll() {
        if (saved_)
            setenv("LC_ALL", saved_->c_str(), 1);
        else
            unsetenv("LC_ALL");
    }

private:
    // Empty when LC_ALL was not set at all, in which case the destructor removes it instead of
    // setting it to an empty text.
    std::optional<std::string> saved_;
};

TEST(LocaleDateTimeFormats, TakesTheEnvironmentsLocaleOrFallsBack) {
    {
        LcAll c("C");
        const DateTimeFormats formats = LocaleDateTimeFormats();
        EXPECT_EQ(formats.shortDate, "%m/%d/%y");
        EXPECT_EQ(formats.longTime, "%H:%M:%S");
    }
    {
        // A locale that the system cannot load must give the fixed day.month.year fallback.
        LcAll missing("xx_NOWHERE.no-such-codeset");
        const DateTimeFormats formats = LocaleDateTimeFormats();
        EXPECT_EQ(formats.shortDate, "%d.%m.%Y");
        EXPECT_EQ(formats.longTime, "%H:%M:%S");
    }
}

}  // namespace
}  // namespace trv4
