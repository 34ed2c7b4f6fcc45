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
using test::LocalTime;
using test::ReadBytes;
using test::TempFolder;

TEST(LogStamps, LocalTimeWithMillisecondsAndLocalDate) {
    EXPECT_EQ(LogTimeStamp(LocalTime(2011, 3, 14, 12, 4, 31, 250)), "12:04:31.250 ");
    EXPECT_EQ(LogTimeStamp(LocalTime(2011, 3, 5, 9, 5, 3, 7)), "09:05:03.007 ");
    EXPECT_EQ(LogTimeStamp(LocalTime(2011, 3, 5, 23, 59, 59, 999)), "23:59:59.999 ");
    EXPECT_EQ(LogDateStamp(LocalTime(2011, 3, 14, 12, 4, 31, 250)), "14:03:2011 ");
    EXPECT_EQ(LogDateStamp(LocalTime(2009, 10, 5, 0, 0, 0)), "05:10:2009 ");
}

TEST(LogListText, RendersControlBytesAndCp1251) {
    const auto when = LocalTime(2011, 3, 14, 12, 4, 40, 110);
    EXPECT_EQ(LogListText("COM1 <-- \x01R1\x02"
                          "1:400.0(1)\x03s",
                          when),
              "12:04:40.110 COM1 <-- <SOH>R1<STX>1:400.0(1)<ETX>s");
    EXPECT_EQ(LogListText("COM1 --> \x02"
                          "2:190.0(\xC2\xE5\xF0\xF1\xE8\xFF 1)\x03\x12",
                          when),
              "12:04:40.110 COM1 --> <STX>2:190.0(Версия 1)<ETX><$12>");
}

TEST(LogListText, StopsAtTheFirstZeroByteAndAt1023Bytes) {
    const auto when = LocalTime(2011, 3, 14, 12, 4, 40, 110);
    const std::string stamp = "12:04:40.110 ";
    EXPECT_EQ(LogListText(std::string("COM1 --> /Els\0\x02junk", 19), when),
              stamp + "COM1 --> /Els");
    EXPECT_EQ(LogListText(std::string(2000, 'A'), when), stamp + std::string(1023, 'A'));
    EXPECT_EQ(LogListText(std::string(1022, 'A') + "\x02", when),
              stamp + std::string(1022, 'A') + "<STX>");
    EXPECT_EQ(LogListText(std::string(1023, 'A') + "\x02", when), stamp + std::string(1023, 'A'));
}

TEST(AppendLogFile, AppendsCp1251LinesEachEndedByOneCarriageReturn) {
    TempFolder temp;
    const fs::path path = temp.path() / kLogFileName;
    const auto when = LocalTime(2011, 3, 14, 12, 4, 32, 15);

    AppendLogFile(path, LogDateStamp(when) + LogListText("COM1 <-- /?!\r\n", when));
    AppendLogFile(path, LogDateStamp(when) + LogListText("COM1 --> \x02(\xC4\xE0)\x03", when));

    EXPECT_EQ(ReadBytes(path),
              "14:03:2011 12:04:32.015 COM1 <-- /?!<CR><LF>\r"
              "14:03:2011 12:04:32.015 COM1 --> <STX>(\xC4\xE0)<ETX>\r");
}

TEST(AppendLogFile, DeletedFileIsCreatedAgain) {
    TempFolder temp;
    const fs::path path = temp.path() / kLogFileName;
    AppendLogFile(path, "first");
    ASSERT_TRUE(fs::remove(path));
    AppendLogFile(path, "second");
    EXPECT_EQ(ReadBytes(path), "second\r");
}

// Another program holding the file open and writing to it loses nothing, nor do we.
TEST(AppendLogFile, SharesTheFileWithAnotherWriter) {
    TempFolder temp;
    const fs::path path = temp.path() / kLogFileName;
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
    EXPECT_FALSE(fs::exists(temp.path() / "missing"));
}

}  // namespace
}  // namespace trv4
