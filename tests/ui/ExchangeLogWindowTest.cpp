/*
 * Posts raw exchange lines to the log sink and checks what reaches the list and the log file, once
 * from a second thread and once with the file blocked. Posting does not fill the list by itself at
 * once, so both tests wait for the expected item count before they read the list, the errors or
 * the file. A file that cannot be opened costs one error report and that line in the file, while
 * the list still takes it.
 */
#include <QComboBox>
#include <QDate>
#include <QRegularExpression>
#include <thread>

#include "UiFixture.h"
#include "protocol/Cp1251.h"
#include "protocol/ExchangeLog.h"

namespace trv4::test {
namespace {

TEST_F(UiTest, LogLinesPostedFromAnotherThreadReachTheListAndTheFileInOrder) {
    MainWindow& w = Window();
    LogSink* sink = w.LogWindow();
    std::thread receiver([sink] {
        sink->PostLogLine("COM1 <-- /?!\r\n");
        std::string reply = "COM1 --> /Els6EK260 \xC0\xC1\r\n";
        sink->PostLogLine(reply);
        reply.assign("ignored");  // the line was handed over by value
        // The explicit length of 14 keeps the zero byte and the "34" after it; the list must show
        // the text only up to that zero. The literal is split because "\034" would be read as one
        // octal escape.
        sink->PostLogLine(
            std::string("COM1 --> 12\0"
                        "34",
                        14));
    });
    // The main thread is blocked here, so posting must not wait for it, or the join would never
    // return.
    receiver.join();
    ASSERT_TRUE(WaitUntil([&] { return w.exchangeLogCombo->count() == 3; }));

    const char* const expected[] = {"COM1 <-- /?!<CR><LF>", "COM1 --> /Els6EK260 АБ<CR><LF>",
                                    "COM1 --> 12"};
    // The stamp takes 13 characters, as in "12:34:56.789 ", hence left(13) and mid(13) below.
    const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d $"));
    for (int i = 0; i < 3; ++i) {
        const QString item = w.exchangeLogCombo->itemText(i);
        EXPECT_TRUE(stamp.match(item.left(13)).hasMatch()) << item.toStdString();
        EXPECT_EQ(item.mid(13), QString::fromUtf8(expected[i]));
    }
    EXPECT_EQ(w.exchangeLogCombo->currentIndex(), 2);

    // The file: date stamp + the list text, in code page 1251, each line ended by a lone CR.
    const std::string file = ReadBytes(Folder() / kLogFileName);
    EXPECT_EQ(file.find('\n'), std::string::npos);
    const std::string date =
        QDate::currentDate().toString(QStringLiteral("dd:MM:yyyy ")).toStdString();
    // Built from the list's own items, because the time stamps cannot be known beforehand.
    std::string wanted;
    for (int i = 0; i < 3; ++i) {
        wanted += date + Utf8ToCp1251(w.exchangeLogCombo->itemText(i).toStdString()) + '\r';
    }
    EXPECT_EQ(file, wanted);
    EXPECT_NE(file.find("/Els6EK260 \xC0\xC1<CR><LF>\r"), std::string::npos);
}

TEST_F(UiTest, ALogFileThatCannotBeOpenedIsReportedAndTheListKeepsTheLine) {
    MainWindow& w = Window();
    std::filesystem::create_directory(Folder() / kLogFileName);  // in the way of the file
    w.LogWindow()->PostLogLine("COM1 <-- /?!\r\n");
    ASSERT_TRUE(WaitUntil([&] { return w.exchangeLogCombo->count() == 1; }));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].caption, "TRV4_Monitor");
    EXPECT_FALSE(errors[0].text.isEmpty());

    // Once the cause is gone, the next line makes a new file.
    std::filesystem::remove(Folder() / kLogFileName);
    w.LogWindow()->PostLogLine("COM1 --> /Els6EK260\r\n");
    ASSERT_TRUE(WaitUntil([&] { return w.exchangeLogCombo->count() == 2; }));
    EXPECT_EQ(errors.size(), 1u);
    const std::string file = ReadBytes(Folder() / kLogFileName);
    // The line that failed earlier is not written later.
    EXPECT_EQ(file.find("/?!"), std::string::npos);
    EXPECT_NE(file.find("COM1 --> /Els6EK260<CR><LF>\r"), std::string::npos);
}

}  // namespace
}  // namespace trv4::test
