// Stops inside the ACK exchange of an archive's record blocks, at varying moments and after
// varying numbers of ACKs: every reply the meter put on the line must be in the exchange log
// file, and every reading must end as stopped.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/QueuedLogFile.h"
#include "common/TempFolder.h"
#include "link/ReceiveBuffer.h"
#include "protocol/Cp1251.h"
#include "protocol/ExchangeLog.h"
#include "protocol/Frames.h"
#include "reading/ReadingTestSupport.h"
#include "sim/SimMeter.h"

namespace trv4::test {
namespace {

namespace fs = std::filesystem;

enum class StopAt {
    AckLogged,        // as the ACK's line is posted, just before the ACK goes out
    BeforeTheWait,    // the first time the window handles its events after the ACK went out
    ReplyHandedOver,  // on the receive thread, as the reply to the ACK reaches the log
    LaterEvents,      // the second time the window handles its events after the ACK: while
                      // its reply is awaited, or once it came
};

struct StopCase {
    StopAt at;
    int acks;  // the stop comes at this ACK
};

std::string CaseName(const StopCase& c) {
    static const char* const kNames[] = {"AckLogged", "BeforeTheWait", "ReplyHandedOver",
                                         "LaterEvents"};
    return std::string(kNames[static_cast<int>(c.at)]) + " at ACK " + std::to_string(c.acks);
}

// The window without widgets, its exchange log kept in the log file as trv4-read keeps it;
// it gives the Stop command at the case's moment.
class StoppingWindow : public FakeWindow {
public:
    StoppingWindow(const fs::path& logFile, std::atomic<bool>& stop, StopCase stopCase)
        : file_(logFile.string(), [this](const std::string& text) { logErrors.push_back(text); }),
          log_(*this),
          stop_(stop),
          case_(stopCase) {}

    LogSink* LogWindow() override { return &log_; }

    // The exchange's hook: stores the lines posted so far, as the window handles its events.
    void HandleEvents() {
        file_.Flush();
        if (acksLogged_ < case_.acks) return;
        ++eventsSinceAck_;
        if ((case_.at == StopAt::BeforeTheWait && eventsSinceAck_ == 1) ||
            (case_.at == StopAt::LaterEvents && eventsSinceAck_ == 2))
            stop_ = true;
    }
    void FlushLog() { file_.Flush(); }

    std::vector<std::string> logErrors;

private:
    class Log : public LogSink {
    public:
        explicit Log(StoppingWindow& window) : window_(window) {}
        void PostLogLine(std::string line) override { window_.Posted(std::move(line)); }

    private:
        StoppingWindow& window_;
    };

    // From the reading's thread (requests) and the receive thread (replies).
    void Posted(std::string line) {
        const bool ack = line.ends_with(" <-- \x06");
        const bool reply = line.find(" --> ") != std::string::npos;
        file_.PostLogLine(std::move(line));
        if (ack && ++acksLogged_ == case_.acks && case_.at == StopAt::AckLogged) stop_ = true;
        if (reply && acksLogged_ == case_.acks && case_.at == StopAt::ReplyHandedOver) stop_ = true;
    }

    cli::QueuedLogFile file_;
    Log log_;
    std::atomic<bool>& stop_;
    const StopCase case_;
    std::atomic<int> acksLogged_{0};
    int eventsSinceAck_ = 0;
};

// The file's lines without their date and time stamps.
std::vector<std::string> LogLines(const fs::path& file) {
    const std::size_t stamp = std::string("dd:mm:yyyy hh:nn:ss.zzz ").size();
    std::vector<std::string> lines;
    const std::string bytes = ReadBytes(file);
    for (std::size_t begin = 0; begin < bytes.size();) {
        const std::size_t end = bytes.find('\r', begin);
        const std::string line = bytes.substr(begin, end - begin);
        lines.push_back(line.size() > stamp ? line.substr(stamp) : line);
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return lines;
}

constexpr int kRecords = 12;  // more than the most ACKs a case sends, so no end block comes

// One daily archive reading, stopped as the case says; the failures name the case.
void ReadAndStop(sim::SimMeter& meter, const StopCase& c) {
    SCOPED_TRACE(CaseName(c));
    meter.ClearRecord();
    TempFolder folder{"trv4-stoplog"};
    fs::create_directory(folder.path() / "TXT");
    const fs::path logFile = folder.path() / kLogFileName;
    ReadingContext context;
    StoppingWindow window(logFile, context.Exchange.StopRequested, c);
    window.portName = meter.DevicePath();
    window.page = 1;
    window.archiveIndex = 1;
    context.WorkingFolder = folder.path().string();
    context.Formats = DateTimeFormats{"%d.%m.%Y", "%H:%M:%S"};
    context.DerivedAccessCode = DerivedCode(7, 2020);
    context.Exchange.ProcessMessagesHook = [&window] { window.HandleEvents(); };
    context.Exchange.PumpMessagesDuringWait = true;
    ReadingProcedures procedures(window, context);

    EXPECT_EQ(procedures.ReadArchive(1), ReadingOutcome::Stopped);
    EXPECT_TRUE(window.errors.empty());
    window.FlushLog();
    EXPECT_TRUE(window.logErrors.empty());

    const std::vector<std::string> lines = LogLines(logFile);
    const std::string sent = window.portName + " <-- ";
    const std::string received = window.portName + " --> ";
    std::size_t requests = 0;
    std::vector<std::string> logged;
    for (const std::string& line : lines) {
        if (line.starts_with(sent)) ++requests;
        if (line.starts_with(received)) logged.push_back(line);
    }
    // Whatever the meter still says to the requests that went out is on its line by then.
    ASSERT_TRUE(meter.WaitUntilAnswered(requests, std::chrono::seconds(2)));
    const std::vector<std::string> kinds = Describe(meter.Requests());
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "ack"), c.acks);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "break"), 0);

    std::vector<std::string> expected;
    for (const std::string& reply : meter.Said()) {
        const std::string bytes =
            TextUpToZero(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size());
        expected.push_back(Utf8ToCp1251(FrameToText(received + bytes)));
    }
    EXPECT_EQ(logged, expected);
}

TEST(StopKeepsRepliesLoggedTest, EveryReplyOnTheLineIsLoggedWhereverTheStopComes) {
    std::vector<StopCase> cases;
    for (int acks = 1; acks <= 10; ++acks) {
        for (StopAt at : {StopAt::AckLogged, StopAt::BeforeTheWait, StopAt::ReplyHandedOver,
                          StopAt::LaterEvents})
            cases.push_back({at, acks});
    }
    // Readings on meters of their own at once, each meter read by one reading after another.
    constexpr std::size_t kMeters = 20;
    std::vector<std::thread> readers;
    for (std::size_t m = 0; m < kMeters; ++m) {
        readers.emplace_back([&cases, m] {
            sim::MeterConfig config;
            config.lineSpeed = 0;  // unpaced: a busy machine cannot split a reply in two
            config.replyDelayMs = 5;
            config.recordCounts = {2, kRecords, 2, 2};
            config.archiveEnd = "2026-12-15,13:00:00";
            sim::SimMeter meter(config);
            for (std::size_t i = m; i < cases.size(); i += kMeters) ReadAndStop(meter, cases[i]);
        });
    }
    for (std::thread& reader : readers) reader.join();
}

}  // namespace
}  // namespace trv4::test
