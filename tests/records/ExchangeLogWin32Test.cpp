/*
 * Checks on Windows that AppendLogFile works beside a reader and another writer, and that its
 * failures carry the system's error code and text. OpenShared plays the other programs, with the
 * access and sharing each test needs, and ReadAll looks at the log through a reader's handle that
 * is still open.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "RecordsTestSupport.h"
#include "platform/Utf8Path.h"
#include "platform/WindowsText.h"
#include "protocol/ExchangeLog.h"

namespace trv4 {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::TempFolder;

// OPEN_ALWAYS creates a missing file, so either test can open its file before anything has been
// logged.
HANDLE OpenShared(const fs::path& path, DWORD access, DWORD share) {
    return CreateFileW(path.c_str(), access, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Rewinds first, so a call returns the file from its start, up to 4096 bytes. A failed read gives
// an empty string.
std::string ReadAll(HANDLE file) {
    std::string bytes(4096, '\0');
    DWORD got = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) return {};
    bytes.resize(got);
    return bytes;
}

// A viewer that keeps the log open for reading (and lets others write) sees every line as it
// comes; another program appending at the same time loses nothing, nor do we.
TEST(AppendLogFileOnWindows, SharesTheFileWithAReaderAndAnotherWriter) {
    TempFolder temp;
    const fs::path path = temp.path() / PathFromUtf8("Журнал " + std::string(kLogFileName));
    // Windows checks a new open against the sharing of the handles already there. Without
    // FILE_SHARE_WRITE here the second writer could not open the file.
    const HANDLE viewer =
        OpenShared(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    // With FILE_APPEND_DATA and no general write access, writes go to the end of the file, so
    // "two\r" follows "one\r".
    const HANDLE other = OpenShared(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);

    AppendLogFile(Utf8FromPath(path), "one");
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(other, "two\r", 4, &written, nullptr));
    AppendLogFile(Utf8FromPath(path), "three");
    EXPECT_EQ(ReadAll(viewer), "one\rtwo\rthree\r");

    CloseHandle(other);
    CloseHandle(viewer);
    EXPECT_EQ(ReadBytes(path), "one\rtwo\rthree\r");
}

TEST(AppendLogFileOnWindows, FailureCarriesTheSystemsReason) {
    TempFolder temp;
    fs::create_directory(temp.path() / "folder");
    const fs::path locked = temp.path() / "locked.log";
    const HANDLE owner = OpenShared(locked, GENERIC_WRITE, 0);  // no sharing at all
    ASSERT_NE(owner, INVALID_HANDLE_VALUE);
    struct Case {
        fs::path path;
        DWORD error;
    };
    // Three separate causes: no parent folder, a folder in place of the file, and a file whose
    // owner shares nothing. The owner's handle must stay open until the loop ends.
    for (const Case& c : {Case{temp.path() / "missing" / kLogFileName, ERROR_PATH_NOT_FOUND},
                          Case{temp.path() / "folder", ERROR_ACCESS_DENIED},
                          Case{locked, ERROR_SHARING_VIOLATION}}) {
        try {
            AppendLogFile(Utf8FromPath(c.path), "line");
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), WindowsError(c.error)) << e.what();
            EXPECT_NE(std::string(e.what()).find(WindowsErrorText(c.error)), std::string::npos)
                << e.what();
        }
    }
    CloseHandle(owner);
    EXPECT_FALSE(fs::exists(temp.path() / "missing"));
}

}  // namespace
}  // namespace trv4
