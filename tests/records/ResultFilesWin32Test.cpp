/*
 * Supplies the Windows error codes that the shared result file tests expect, and adds tests for
 * behaviour particular to Windows. They cover replacing a file that another program holds open,
 * paths with Cyrillic folder names, and date formats taken from the user's regional settings,
 * which are compared with what the system itself prints.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "RecordsTestSupport.h"
#include "output/DateFormats.h"
#include "output/ResultFiles.h"
#include "platform/Utf8Path.h"
#include "platform/WindowsText.h"

namespace trv4 {

namespace test {

std::error_code MissingFolderError() {
    return WindowsError(ERROR_PATH_NOT_FOUND);
}
// Windows gives the same code for a path that runs through a file as for a missing folder, where
// POSIX has two different ones.
std::error_code FolderIsAFileError() {
    return WindowsError(ERROR_PATH_NOT_FOUND);
}
std::error_code TargetIsAFolderError() {
    return WindowsError(ERROR_ACCESS_DENIED);
}

}  // namespace test

namespace {

namespace fs = std::filesystem;
using test::ExpectWriteFails;
using test::FolderEntries;
using test::LocalTime;
using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

// A file held open by another program without leave to delete or rename it, as some viewers
// and spreadsheet programs do.
class HeldOpen {
public:
    // Sharing for reading alone lets ReadBytes open the file meanwhile but keeps others from
    // deleting or renaming it, which is what replacing it would need.
    explicit HeldOpen(const fs::path& path)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldOpen() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    // The object owns its handle; a copy would close the same handle a second time.
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;
    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

TEST(WriteResultFileOnWindows, FailedRewriteOfAFileHeldOpenKeepsTheOlderFileIntact) {
    TempFolder temp;
    const fs::path path = temp.path() / "007_h_091020_153025.txt";
    WriteBytes(path, "old\r\n");
    {
        HeldOpen viewer(path);
        // If the file were not really held, the write below would succeed and the test would blame
        // the wrong thing.
        ASSERT_TRUE(viewer.ok());
        try {
            WriteResultFile(Utf8FromPath(path), {"new"});
            ADD_FAILURE() << "no error replacing a file held open";
        } catch (const std::system_error& e) {
            // The code itself is not fixed here; the message just has to contain the system's text
            // for whichever code was reported.
            EXPECT_NE(std::string(e.what()).find(e.code().message()), std::string::npos);
        }
        EXPECT_EQ(ReadBytes(path), "old\r\n");
        EXPECT_EQ(FolderEntries(temp.path()), std::vector<std::string>{"007_h_091020_153025.txt"});
    }
    // With the viewer closed the same write goes through, which shows that the open handle alone
    // caused the failure.
    WriteResultFile(Utf8FromPath(path), {"new"});
    EXPECT_EQ(ReadBytes(path), "new\r\n");
}

// A working folder with a Cyrillic name (a user's folder, say): the path goes through UTF-8
// and the wide-character calls, never through the ANSI code page.
TEST(WriteResultFileOnWindows, WorksUnderAFolderWithACyrillicName) {
    TempFolder temp;
    const fs::path base = temp.path() / PathFromUtf8("Счётчики ТРВ-4");
    fs::create_directories(base / "TXT");
    const std::string path = MakeResultFileName(
        7, ResultKind::Current, LocalTime(2009, 10, 20, 15, 30, 25), Utf8FromPath(base));
    // The parts below the working folder are joined with backslashes, the native separator.
    EXPECT_EQ(path, Utf8FromPath(base) + "\\TXT\\TRV-4_007\\007_curr_091020_153025.txt");
    WriteResultFile(path, {"Счётчик ТРВ4, №007."});
    // The digits are written as hex escapes because a plain 4 right after \xC2 would be read as
    // part of that escape.
    EXPECT_EQ(ReadBytes(PathFromUtf8(path)),
              "\xD1\xF7\xB8\xF2\xF7\xE8\xEA \xD2\xD0\xC2\x34, \xB9\x30\x30\x37.\r\n");
}

// The formats are the user's regional settings: the reading date reads as Windows itself
// writes that date and time.
TEST(LocaleDateTimeFormatsOnWindows, MatchTheSystemsOwnFormatting) {
    const DateTimeFormats formats = LocaleDateTimeFormats();
    // The moments cover one-digit and two-digit fields, morning and afternoon. None is midnight,
    // since ReadingDate then leaves the time out while the expected text below has it.
    for (const auto& [year, month, day, hour, minute, second] :
         {std::tuple{2009, 3, 5, 9, 5, 3}, std::tuple{2026, 12, 15, 23, 59, 59},
          std::tuple{2011, 11, 1, 12, 0, 1}}) {
        SYSTEMTIME st{};
        st.wYear = static_cast<WORD>(year);
        st.wMonth = static_cast<WORD>(month);
        st.wDay = static_cast<WORD>(day);
        st.wHour = static_cast<WORD>(hour);
        st.wMinute = static_cast<WORD>(minute);
        st.wSecond = static_cast<WORD>(second);
        wchar_t date[128] = {};
        wchar_t time[128] = {};
        ASSERT_GT(GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 128,
                                  nullptr),
                  0);
        // Zero flags and no picture ask for the locale's own long time format. A return of 0 means
        // failure, so the test stops before comparing an empty buffer.
        ASSERT_GT(GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &st, nullptr, time, 128), 0);
        const std::string expected = Utf8FromWide(date) + " " + Utf8FromWide(time);
        EXPECT_EQ(ReadingDate(LocalTime(year, month, day, hour, minute, second), formats), expected)
            << formats.shortDate << " / " << formats.longTime;
    }
}

}  // namespace
}  // namespace trv4
