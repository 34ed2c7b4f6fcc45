// The exchange engine with replies that end at their frame: the turnaround it keeps, and the
// replies whose acceptance depends on where a read ends.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "link/SerialPort.h"
#include "protocol/Frames.h"
#include "protocol/MeterExchange.h"
#include "protocol/ProtocolBuffers.h"
#include "protocol/Settings.h"
#include "sim/SimMeter.h"

namespace trv4 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kCode = "27182";

// Log lines with the moment they were posted.
class TimedSink : public LogSink {
public:
    struct Line {
        Clock::time_point At;
        bool Sent;
        std::string Text;
    };
    void PostLogLine(std::string line) override {
        const auto now = Clock::now();
        const bool sent = line.find(" <-- ") != std::string::npos;
        std::lock_guard lock(mutex_);
        lines_.push_back({now, sent, std::move(line)});
    }
    std::vector<Line> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

class ReplyEndEngineTest : public ::testing::Test {
protected:
    void SetUp() override { exchange_.AccessCode = kCode; }

    void StartMeter(ReplyEndRule rule, std::uint32_t lineSpeed) {
        sim::MeterConfig config;
        config.acceptedCodes = {kCode};
        config.lineSpeed = lineSpeed;
        config.replyDelayMs = 0;  // the meter would answer at once: the engine must wait
        meter_ = std::make_unique<sim::SimMeter>(config);
        port_.PortName = meter_->DevicePath();
        port_.Line.BaudRate = 19200;
        port_.ReadIntervalTimeout = 100;
        port_.ReplyEnd = PortReplyEnd(rule);
        port_.LogWindow = &log_;
        port_.Open();
        ASSERT_TRUE(port_.Connected()) << port_.LastError();
    }

    void PutRequest(const std::string& frame) {
        std::memcpy(exchange_.Request.data(), frame.data(), frame.size());
        exchange_.RequestLength = static_cast<std::int32_t>(frame.size());
    }

    TimedSink log_;
    std::unique_ptr<sim::SimMeter> meter_;
    MeterExchange exchange_;
    SerialPort port_{exchange_.Received};
};

// Every kind of request that can follow a reply: the next step, a retry, the break of a
// failed sign-on, the ACK for the next block, the break that ends an archive.
TEST_F(ReplyEndEngineTest, EveryRequestKeepsTheTurnaroundAfterAReply) {
    StartMeter(ReplyEndRule::Frame, 19200);
    meter_->SetReply("/?!", "/XYZ5\r\n", 1);                 // break, then a new sign-on
    meter_->InjectFault({sim::FaultKind::Nak, 0, "W1", 1});  // retry of the access code
    ASSERT_EQ(exchange_.Run(1, 2, &port_, 5), ExchangeResult::Ok);
    ASSERT_EQ(exchange_.Run(3, 3, &port_, 3), ExchangeResult::Ok);
    ASSERT_EQ(exchange_.Run(4, 4, &port_, 3), ExchangeResult::Ok);
    ASSERT_EQ(exchange_.Run(5, 6, &port_, 3), ExchangeResult::Ok);
    PutRequest(BuildCommandFrame("R1", "0:V.0(3;;;1)"));
    ASSERT_EQ(exchange_.Run(15, 15, &port_, 3), ExchangeResult::Ok);
    for (int block = 0; block < 3; ++block)
        ASSERT_EQ(exchange_.Run(99, 99, &port_, 16), ExchangeResult::Ok);
    exchange_.SendBreak(port_);

    const auto lines = log_.Lines();
    int followed = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (!lines[i].Sent || lines[i - 1].Sent) continue;
        ++followed;
        EXPECT_GE(lines[i].At - lines[i - 1].At, 20ms)
            << FrameToText(lines[i].Text) << " after " << FrameToText(lines[i - 1].Text);
    }
    // The break after the wrong identification, the option select, the code twice, two reads,
    // the archive request, three ACKs and the closing break.
    EXPECT_EQ(followed, 11);
}

struct AcceptCase {
    const char* Name;
    std::uint32_t Step;
    std::string Match;  // of the step's request
    std::string Reply;  // sent in one burst
    bool AcceptedBySilence;
    bool AcceptedByFrame;
};

void PrintTo(const AcceptCase& c, std::ostream* os) {
    *os << c.Name;
}

const std::string kAck(1, ACK);
const std::string kNak(1, NAK);
const std::string kDateTime = sim::DataReply("1:400.0(2026-12-15,14:05:33)");

class ReplyEndAcceptTest
    : public ReplyEndEngineTest,
      public ::testing::WithParamInterface<std::tuple<AcceptCase, ReplyEndRule>> {};

// With the frame rule bytes after a complete reply never reach the acceptance rule: an exact
// reply with more behind it is accepted, and a reply that begins with a lone ACK is that ACK.
TEST_P(ReplyEndAcceptTest, AcceptsAsTheReadEnds) {
    const AcceptCase& c = std::get<0>(GetParam());
    const ReplyEndRule rule = std::get<1>(GetParam());
    StartMeter(rule, 0);
    meter_->SetReply(c.Match, c.Reply, 1);

    const ExchangeResult result = exchange_.Run(c.Step, c.Step, &port_, 1);

    const bool accepted = rule == ReplyEndRule::Frame ? c.AcceptedByFrame : c.AcceptedBySilence;
    EXPECT_EQ(result, accepted ? ExchangeResult::Ok : ExchangeResult::TriesUsedUp);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyEndAcceptTest,
    ::testing::Combine(
        ::testing::Values(
            AcceptCase{"IdentificationThenMore", 2, "/?!", "/Els6EK260\r\nx", false, true},
            AcceptCase{"PasswordOperandThenMore", 3, "061",
                       sim::CommandFrame("P0", "(" + ExpectedP0Operand() + ")") + "\x15", false,
                       true},
            AcceptCase{"AckThenMore", 4, "W1", kAck + "x", false, true},
            AcceptCase{"AckBeforeTheData", 5, "1:400.0", kAck + kDateTime, true, false},
            AcceptCase{"DataThenGarbage", 5, "1:400.0", kDateTime + "\x06garbage", true, true},
            AcceptCase{"NakThenAck", 4, "W1", kNak + kAck, false, false}),
        ::testing::Values(ReplyEndRule::Frame, ReplyEndRule::Silence)),
    [](const auto& p) {
        return std::string(std::get<0>(p.param).Name) +
               (std::get<1>(p.param) == ReplyEndRule::Frame ? "_Frame" : "_Silence");
    });

}  // namespace
}  // namespace trv4
