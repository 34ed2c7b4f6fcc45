/*
 * Follows a log line from raw exchange bytes to the file. LogListText puts a time stamp before the
 * text and makes control bytes visible, LogDateStamp supplies the date put in front of that, and
 * AppendLogFile encodes the result as CP1251 and ends it with a carriage return.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
    // The literal is split because a hex escape takes in all hex digits that follow, so \x02 must
    // end before the 2. Byte 0x12 is shown by its hex value, unlike STX and ETX, which have names.
    EXPECT_EQ(LogListText("COM1 --> \x02"
                          "2:190.0(\xC2\xE5\xF0\xF1\xE8\xFF 1)\x03\x12",
                          when),
              "12:04:40.110 COM1 --> <STX>2:190.0(Версия 1)<ETX><$12>");
}

TEST(LogListText, StopsAtTheFirstZeroByteAndAt1023Bytes) {
    const auto when = LocalTime(2011, 3, 14, 12, 4, 40, 110);
    const std::string stamp = "12:04:40.110 ";
    // The explicit length 19 keeps the zero byte inside the string; built from a plain literal it
    // would already end there and test nothing.
    EXPECT_EQ(LogListText(std::string("COM1 --> /Els\0\x02junk", 19), when),
              stamp + "COM1 --> /Els");
    EXPECT_EQ(LogListText(std::string(2000, 'A'), when), stamp + std::string(1023, 'A'));
    // The limit counts input bytes, before control bytes expand: 1022 letters plus STX make 1023,
    // so <STX> appears whole. In the next check STX is byte 1024 and is dropped.
    EXPECT_EQ(LogListText(std::string(1022, 'A') + "\x02", when),
              stamp + std::string(1022, 'A') + "<STX>");
    EXPECT_EQ(LogListText(std::string(1023, 'A') + "\x02", when), stamp + std::string(1023, 'A'));
}

TEST(AppendLogFile, AppendsCp1251LinesEachEndedByOneCarriageReturn) {
    TempFolder temp;
    const fs::path path = temp.path() / kLogFileName;
    const auto when = LocalTime(2011, 3, 14, 12, 4, 32, 15);

    // The CR and LF of the message become visible text, which leaves the raw carriage return in
    // the file to mean the end of a line.
    AppendLogFile(path.string(), LogDateStamp(when) + LogListText("COM1 <-- /?!\r\n", when));
    AppendLogFile(path.string(),
                  LogDateStamp(when) + LogListText("COM1 --> \x02(\xC4\xE0)\x03", when));

    EXPECT_EQ(ReadBytes(path),
              "14:03:2011 12:04:32.015 COM1 <-- /?!<CR><LF>\r"
              "14:03:2011 12:04:32.015 COM1 --> <STX>(\xC4\xE0)<ETX>\r");
}

TEST(AppendLogFile, DeletedFileIsCreatedAgain) {
    TempFolder temp;
    const fs::path path = temp.path() / kLogFileName;
    AppendLogFile(path.string(), "first");
    ASSERT_TRUE(fs::remove(path));
    AppendLogFile(path.string(), "second");
    EXPECT_EQ(ReadBytes(path), "second\r");
}

}  // namespace
}  // namespace trv4
