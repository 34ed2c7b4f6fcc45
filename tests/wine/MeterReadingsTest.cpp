// Readings over a real serial port against the simulated meter, started by
// tests/wine/with-meter.sh. The same program is built for Linux and for Windows: under Wine it
// reads through the Win32 serial backend from a COM port that Wine maps to the meter's
// pseudo-terminal, and the script compares its result files with those of the Linux build.
//   TRV4_TEST_PORT    the port to read from (COM5, /dev/pts/3); the tests skip without it
//   TRV4_TEST_OUT     folder that receives the result files, for the comparison
//   TRV4_TEST_VANISH  file whose creation makes the script kill the meter

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/TempFolder.h"
#include "link/SerialPort.h"
#include "platform/Utf8Path.h"
#include "protocol/MeterExchange.h"
#include "protocol/ProtocolBuffers.h"
#include "reading/ReadingProcedures.h"
#include "reading/ReadingTestSupport.h"
#include "wine/ProcessCpuTime.h"

namespace trv4 {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

class MeterOverPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = Environment("TRV4_TEST_PORT");
        if (port_.empty()) GTEST_SKIP() << "TRV4_TEST_PORT names no port (with-meter.sh sets it)";
        window.portName = port_;
        window.serialNumber = "7";
        context.WorkingFolder = Utf8FromPath(folder.path());
        fs::create_directory(folder.path() / "TXT");
        // Fixed formats, so the reading date differs between two runs by the clock alone.
        context.Formats = DateTimeFormats{"%d.%m.%Y", "%H:%M:%S"};
        context.DerivedAccessCode = test::DerivedCode(7, 2020);
    }
    void TearDown() override {
        const std::string out = Environment("TRV4_TEST_OUT");
        const fs::path meterFolder = folder.path() / "TXT" / "TRV-4_007";
        if (out.empty() || !fs::exists(meterFolder)) return;
        fs::create_directories(PathFromUtf8(out));
        for (const auto& entry : fs::directory_iterator(meterFolder))
            fs::copy_file(entry.path(), PathFromUtf8(out) / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
    }

    std::string port_;
    test::TempFolder folder{"trv4-over-port"};
    test::FakeWindow window;
    ReadingContext context;
    ReadingProcedures procedures{window, context};
};

// The described rule over a real driver: the identification, sent in one piece, arrives as
// one read that ends after the line has been silent for ReadIntervalTimeout.
TEST_F(MeterOverPortTest, SignOnReplyArrivesAsOneRead) {
    ReceiveBuffer received;
    SerialPort port(received);
    port.PortName = port_;
    port.Line.BaudRate = 19200;
    port.ReadIntervalTimeout = 100;
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastError();
    // A wake-up burst first, as every session starts, then the sign-on request.
    ASSERT_TRUE(port.Write(WakeUpBuffer.data(), static_cast<std::int32_t>(WakeUpBuffer.size())));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const std::string signOn = "/?!\r\n";
    const auto sent = Clock::now();
    ASSERT_TRUE(port.Write(reinterpret_cast<const std::uint8_t*>(signOn.data()),
                           static_cast<std::int32_t>(signOn.size())));
    ASSERT_TRUE(port.ReplyEvent.WaitFor(3000));
    const auto took = Clock::now() - sent;
    EXPECT_EQ(received.Text(), "/Els6EK260\r\n");
    EXPECT_EQ(port.BytesReceived.load(), 12u);
    // The read ended by the interval, not by some longer wait of the driver.
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    const auto closing = Clock::now();
    port.Close();
    EXPECT_LT(Clock::now() - closing, std::chrono::milliseconds(1000)) << "Close waits";
}

TEST_F(MeterOverPortTest, CurrentDataAndEveryWholeArchiveLeaveTheirFiles) {
    procedures.ReadCurrentData();
    EXPECT_TRUE(window.errors.empty()) << window.errors.front();
    for (const std::string& value : window.values) {
        EXPECT_FALSE(value.empty() || value == "ERROR") << "value \"" << value << '"';
    }
    window.page = 1;
    for (int archive = 0; archive < 4; ++archive) {
        window.archiveIndex = archive;
        window.ClearListing();
        procedures.ReadArchive(archive);
        EXPECT_TRUE(window.errors.empty()) << archive << ": " << window.errors.front();
        // Heading, column names and units, the records, the end lines.
        EXPECT_GT(window.memo.size(), 6u) << archive;
    }
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry :
         fs::directory_iterator(folder.path() / "TXT" / "TRV-4_007"))
        ++files;
    EXPECT_EQ(files, 6u) << "_curr, _h, _ae, _d, _m, _c";
}

// The meter disappears in the middle of the hourly archive (the script kills it): the
// reading ends with its failure text, the file keeps the records that came whole, and while
// the engine waits out its tries the process does not spin.
TEST_F(MeterOverPortTest, MeterKilledMidArchiveEndsTheReadingWithoutSpinning) {
    const std::string vanish = Environment("TRV4_TEST_VANISH");
    if (vanish.empty()) GTEST_SKIP() << "TRV4_TEST_VANISH names no file";
    window.page = 1;
    window.archiveIndex = 0;
    std::size_t recordsBefore = 0;
    bool killed = false;
    Clock::time_point killedAt;
    double cpuAtKill = 0;
    context.Exchange.ProcessMessagesHook = [&] {
        // The heading takes 5 lines; kill once a few records are in.
        if (!killed && window.memo.size() >= 8) {
            recordsBefore = window.memo.size();
            std::ofstream(PathFromUtf8(vanish)) << "now";
            killed = true;
            killedAt = Clock::now();
            cpuAtKill = test::ProcessCpuSeconds();
        }
    };
    procedures.ReadArchive(0);
    ASSERT_TRUE(killed) << "the archive ended before it could be cut";
    const double wall = std::chrono::duration<double>(Clock::now() - killedAt).count();
    const double cpu = test::ProcessCpuSeconds() - cpuAtKill;
    EXPECT_LT(cpu, 0.1 * wall + 0.2) << cpu << " s of CPU in " << wall << " s";

    for (const auto& line : window.panel2History) std::cout << "panel 2: " << line << "\n";
    EXPECT_EQ(window.errors, std::vector<std::string>{"Ошибка команды ACK!"});
    EXPECT_EQ(window.panels[2], "Ошибка чтения месячного почасового архива!");
    std::string file;
    for (const auto& entry : fs::directory_iterator(folder.path() / "TXT" / "TRV-4_007")) {
        if (entry.path().filename().string().find("_h_") != std::string::npos)
            file = test::ReadBytes(entry.path());
    }
    // Every line of the file is whole (CR LF after each), and it has the records read before.
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.substr(file.size() - 2), "\r\n");
    std::size_t lines = 0;
    for (std::size_t at = file.find("\r\n"); at != std::string::npos;
         at = file.find("\r\n", at + 2))
        ++lines;
    EXPECT_GE(lines, recordsBefore);
}

}  // namespace
}  // namespace trv4
