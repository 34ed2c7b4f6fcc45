/*
 * Checks on POSIX that AppendLogFile can share a log with another open descriptor and that its
 * failures surface as std::system_error with the errno value and its text.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "RecordsTestSupport.h"
#include "protocol/ExchangeLog.h"

namespace trv4 {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::TempFolder;

// Another program holding the file open and writing to it loses nothing, nor do we.
TEST(AppendLogFile, SharesTheFileWithAnotherWriter) {
    TempFolder temp;
    const fs::path path = temp.path() / kLogFileName;
    // O_APPEND moves to the current end of file before a write, so "two\r" lands after "one\r"
    // although this descriptor was opened while the file was empty.
    const int other = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(other, 0);
    AppendLogFile(path, "one");
    ASSERT_EQ(::write(other, "two\r", 4), 4);
    AppendLogFile(path, "three");
    ::close(other);
    EXPECT_EQ(ReadBytes(path), "one\rtwo\rthree\r");
}

TEST(AppendLogFile, FailureCarriesTheSystemsReason) {
    TempFolder temp;
    struct Case {
        fs::path path;
        int error;
    };
    fs::create_directory(temp.path() / "folder");
    // The first path lacks its parent folder, the second names a folder where a file is needed.
    for (const Case& c : {Case{temp.path() / "missing" / kLogFileName, ENOENT},
                          Case{temp.path() / "folder", EISDIR}}) {
        try {
            AppendLogFile(c.path, "line");
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.error);
            EXPECT_NE(std::string(e.what()).find(std::strerror(c.error)), std::string::npos)
                << e.what();
        }
    }
    // A failed append must not create the missing parent.
    EXPECT_FALSE(fs::exists(temp.path() / "missing"));
}

}  // namespace
}  // namespace trv4
