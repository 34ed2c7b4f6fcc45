#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/CapturingLogSink.h"
#include "link/LogSink.h"
#include "link/SerialPort.h"
#include "protocol/AccessCodeMask.h"
#include "protocol/Frames.h"
#include "protocol/MeterExchange.h"
#include "protocol/ProtocolBuffers.h"
#include "protocol/ReplyEnd.h"
#include "protocol/Settings.h"
#include "protocol/StepCatalogue.h"
#include "sim/SimMeter.h"
#include "sim/SimModem.h"

namespace trv4 {
namespace {

using namespace std::chrono_literals;

const std::string kSecretCode = "27182";

class ExchangeEngineTest : public ::testing::Test {
protected:
    void SetUp() override { exchange_.AccessCode = kSecretCode; }

    void StartMeter() {
        sim::MeterConfig config;
        config.acceptedCodes = {kSecretCode};
        meter_ = std::make_unique<sim::SimMeter>(config);
        port_.PortName = meter_->DevicePath();
        port_.Line.BaudRate = 19200;
        port_.ReadIntervalTimeout = 100;
        port_.LogWindow = &log_;
        port_.Open();
        ASSERT_TRUE(port_.Connected()) << port_.LastError();
    }

    // The meter behind a simulated modem, called as trv4-read --dial calls it: reads end at a
    // reply's frame, and one begun waits out its pauses, as the readers open a port.
    void CallMeter(const sim::ModemConfig& modem) {
        sim::MeterConfig config;
        config.acceptedCodes = {kSecretCode};
        modem_ = std::make_unique<sim::SimModem>(modem, config);
        port_.PortName = modem_->DevicePath();
        port_.Line.BaudRate = 19200;
        port_.ReadIntervalTimeout = 100;
        port_.ReplyEnd = PortReplyEnd(ReplyEndRule::Frame);
        port_.UnfinishedReply = PortUnfinishedReply(ReplyEndRule::Frame);
        port_.UnfinishedReplyTimeout = 300;
        port_.Dial.Number = "+79001234567";
        port_.Dial.GuardTime = modem.guardTime;
        port_.LogWindow = &log_;
        port_.Open();
        ASSERT_TRUE(port_.Connected()) << port_.LastError();
    }
    sim::SimMeter& Meter() const { return modem_ ? modem_->Meter() : *meter_; }

    // Steps 1-4 as the session opening runs them.
    void SignOn() {
        ASSERT_EQ(exchange_.Run(1, 2, &port_, 5), ExchangeResult::Ok);
        ASSERT_EQ(exchange_.Run(3, 3, &port_, 3), ExchangeResult::Ok);
        ASSERT_EQ(exchange_.Run(4, 4, &port_, 3), ExchangeResult::Ok);
        Meter().ClearRecord();
        sentMark_ = Sent().size();
    }

    // Texts of the request lines the engine posted, without the port name, since SignOn.
    std::vector<std::string> Sent() const {
        const std::string prefix = port_.PortName + " <-- ";
        std::vector<std::string> sent;
        for (const std::string& line : log_.Lines()) {
            if (line.rfind(prefix, 0) == 0) sent.push_back(line.substr(prefix.size()));
        }
        sent.erase(sent.begin(),
                   sent.begin() + static_cast<std::ptrdiff_t>(std::min(sentMark_, sent.size())));
        return sent;
    }
    std::vector<std::string> Received() const {
        const std::string prefix = port_.PortName + " --> ";
        std::vector<std::string> received;
        for (const std::string& line : log_.Lines()) {
            if (line.rfind(prefix, 0) == 0) received.push_back(line.substr(prefix.size()));
        }
        return received;
    }
    // The meter reads asynchronously: give a request that should not exist time to arrive.
    std::vector<std::string> RequestsAfterSettling() const {
        std::this_thread::sleep_for(150ms);
        return Meter().Requests();
    }
    void ExpectCodeNeverLogged() const {
        for (const std::string& line : log_.Lines()) {
            EXPECT_EQ(line.find(kSecretCode), std::string::npos) << FrameToText(line);
        }
    }

    // The result of FindStep is dereferenced unchecked, so the step has to be one in the
    // catalogue.
    static std::string Request(std::uint32_t step) { return FindStep(step)->request; }
    // The access code request as the log shows it: the masked code stands in for the real one, and
    // the line ends at ETX with no BCC after it.
    static std::string MaskedCodeLine() {
        std::string text;
        text += SOH;
        text += "W1";
        text += STX;
        text += "3:170.0(" + MaskAccessCode(kSecretCode) + ")";
        text += ETX;
        return text;
    }
    static std::string BreakFrame() { return BuildCommandFrame("B0", ""); }

    test::CapturingLogSink log_;
    std::unique_ptr<sim::SimMeter> meter_;
    std::unique_ptr<sim::SimModem> modem_;  // outlives the port, which ends a call on closing
    MeterExchange exchange_;
    // The port writes what it reads into the exchange's own buffer, so exchange_ must be declared
    // before it: members are built in order and destroyed in reverse. The log and the meter stand
    // earlier too and outlive the port.
    SerialPort port_{exchange_.Received};
    std::size_t sentMark_ = 0;
};

TEST_F(ExchangeEngineTest, SessionAndReadSucceedInOrder) {
    StartMeter();
    ASSERT_EQ(exchange_.Run(1, 2, &port_, 5), ExchangeResult::Ok);
    EXPECT_EQ(exchange_.RequestText(), Request(2));
    ASSERT_EQ(exchange_.Run(3, 3, &port_, 3), ExchangeResult::Ok);
    ASSERT_EQ(exchange_.Run(4, 4, &port_, 3), ExchangeResult::Ok);
    // RequestText holds the frame with the real code, while the log line for the same request,
    // compared below, carries the mask.
    EXPECT_EQ(exchange_.RequestText(), BuildCommandFrame("W1", "3:170.0(" + kSecretCode + ")"));
    ASSERT_EQ(exchange_.Run(5, 5, &port_, 3), ExchangeResult::Ok);

    // Step is left one past the last step accepted, while RequestText still gives the request of
    // step 5.
    EXPECT_EQ(exchange_.Step, 6u);
    EXPECT_FALSE(exchange_.RequestSent);
    EXPECT_EQ(exchange_.ReplyTimeout, 300);
    EXPECT_EQ(exchange_.RequestText(), Request(5));
    EXPECT_NE(exchange_.Received.Text().find(std::string(1, STX) + "1:400.0("), std::string::npos);

    const std::vector<std::string> expected{"200x0...", Request(2), Request(3), MaskedCodeLine(),
                                            Request(5)};
    EXPECT_EQ(Sent(), expected);
    EXPECT_EQ(meter_->WakeUpsSeen(), 1);
    EXPECT_EQ(meter_->SignOnsSeen(), 1);
    EXPECT_EQ(meter_->CodesSeen(), std::vector<std::string>{kSecretCode});
    ExpectCodeNeverLogged();
}

TEST_F(ExchangeEngineTest, FailedSignOnBreaksAndCountsTriesAcrossRestarts) {
    StartMeter();
    // Three silences match the three tries, so no sign-on is answered. Each failure goes back to
    // step 1, and the count of tries must survive that return or the call would not end here.
    meter_->InjectFault({sim::FaultKind::Silence, 0, "/?!", 3});

    EXPECT_EQ(exchange_.Run(1, 2, &port_, 3), ExchangeResult::TriesUsedUp);

    // Each try: wake-up, sign-on, break, the last try included.
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        expected.insert(expected.end(), {"200x0...", Request(2), BreakFrame()});
    }
    EXPECT_EQ(Sent(), expected);
    EXPECT_EQ(exchange_.Step, 1u);
    EXPECT_EQ(meter_->WakeUpsSeen(), 3);
    EXPECT_EQ(meter_->SignOnsSeen(), 3);
    EXPECT_EQ(meter_->BreaksSeen(), 6);  // each break frame goes out twice
    EXPECT_EQ(exchange_.RequestText(), BreakFrame());
}

TEST_F(ExchangeEngineTest, RejectedAccessCodeUsesUpTheTries) {
    StartMeter();
    ASSERT_EQ(exchange_.Run(1, 2, &port_, 5), ExchangeResult::Ok);
    ASSERT_EQ(exchange_.Run(3, 3, &port_, 3), ExchangeResult::Ok);
    // One refusal for each try allowed. Unlike a failed sign-on, a failed step 4 is repeated on
    // its own, so Step stays at 4.
    meter_->InjectFault({sim::FaultKind::Nak, 0, "3:170.0", 3});

    EXPECT_EQ(exchange_.Run(4, 4, &port_, 3), ExchangeResult::TriesUsedUp);

    EXPECT_EQ(meter_->CodesSeen(), std::vector<std::string>(3, kSecretCode));
    const std::vector<std::string> sent = Sent();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), MaskedCodeLine()), 3);
    EXPECT_EQ(exchange_.Step, 4u);
    ExpectCodeNeverLogged();
}

TEST_F(ExchangeEngineTest, AccessCodeIsTakenWhenTheCallBegins) {
    StartMeter();
    ASSERT_EQ(exchange_.Run(1, 2, &port_, 5), ExchangeResult::Ok);
    ASSERT_EQ(exchange_.Run(3, 3, &port_, 3), ExchangeResult::Ok);
    // A single refusal forces a second sending after the hook has changed AccessCode. Both
    // sendings must still carry the code that was set when Run was called.
    meter_->InjectFault({sim::FaultKind::Nak, 0, "3:170.0", 1});
    exchange_.ProcessMessagesHook = [this] { exchange_.AccessCode = "99999"; };

    EXPECT_EQ(exchange_.Run(4, 4, &port_, 3), ExchangeResult::Ok);
    EXPECT_EQ(meter_->CodesSeen(), std::vector<std::string>(2, kSecretCode));
}

TEST_F(ExchangeEngineTest, MalformedAccessCodeFailsBeforeAnythingIsSent) {
    StartMeter();
    exchange_.AccessCode = "12x45";
    EXPECT_THROW(exchange_.Run(4, 4, &port_, 3), AccessCodeFormatError);
    // The exception alone would not prove that nothing went out first, so the meter gets time to
    // record a stray request.
    EXPECT_TRUE(RequestsAfterSettling().empty());
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(ExchangeEngineTest, StopRequestedBeforeTheCallSendsNothing) {
    StartMeter();
    exchange_.StopRequested = true;
    EXPECT_EQ(exchange_.Run(1, 2, &port_, 3), ExchangeResult::Stopped);
    EXPECT_TRUE(RequestsAfterSettling().empty());
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(ExchangeEngineTest, StopDuringAWaitTakesEffectAfterTheWait) {
    StartMeter();  // without a session the meter does not answer reads
    exchange_.PumpMessagesDuringWait = true;
    // The first call with the request out comes at the end of the sending turn; the later
    // ones come from inside the wait.
    int callsWithRequestOut = 0;
    exchange_.ProcessMessagesHook = [&] {
        if (exchange_.RequestSent && ++callsWithRequestOut >= 2) exchange_.StopRequested = true;
    };

    EXPECT_EQ(exchange_.Run(5, 5, &port_, 3), ExchangeResult::Stopped);

    // The wait ran out and was counted as a failure before the stop was seen.
    EXPECT_FALSE(exchange_.RequestSent);
    // The stop is set at the second such call, so a third shows that the wait went on after it
    // instead of being cut short.
    EXPECT_GE(callsWithRequestOut, 3);
    EXPECT_EQ(RequestsAfterSettling(), std::vector<std::string>{Request(5)});
}

TEST_F(ExchangeEngineTest, NoUsablePortSendsAndLogsNothing) {
    // The three unusable ports are a null pointer, one that was never opened and one whose opening
    // failed. RequestText stays empty at the end, so the port is checked before a request is
    // prepared.
    EXPECT_EQ(exchange_.Run(5, 5, nullptr, 3), ExchangeResult::NoPort);

    SerialPort neverOpened(exchange_.Received);
    neverOpened.LogWindow = &log_;
    EXPECT_EQ(exchange_.Run(1, 2, &neverOpened, 3), ExchangeResult::NoPort);

    SerialPort failed(exchange_.Received);
    failed.PortName = ::testing::TempDir() + "no-such-serial-device";
    failed.LogWindow = &log_;
    failed.Open();
    ASSERT_FALSE(failed.Connected());
    EXPECT_EQ(exchange_.Run(5, 5, &failed, 3), ExchangeResult::NoPort);
    EXPECT_EQ(exchange_.Run(99, 99, &failed, 16), ExchangeResult::NoPort);

    EXPECT_TRUE(log_.Lines().empty());
    EXPECT_EQ(exchange_.RequestText(), "");
}

TEST_F(ExchangeEngineTest, RangeOutsideTheCatalogueIsRefusedBeforeSending) {
    StartMeter();
    EXPECT_THROW(exchange_.Run(37, 37, &port_, 3), std::invalid_argument);
    // Step 99 can be run by itself, but 37 cannot, so a range from 36 to 99 is refused for the gap
    // inside it. The next two cases are a reversed range and one that begins below step 1.
    EXPECT_THROW(exchange_.Run(36, 99, &port_, 3), std::invalid_argument);
    EXPECT_THROW(exchange_.Run(6, 5, &port_, 3), std::invalid_argument);
    EXPECT_THROW(exchange_.Run(0, 1, &port_, 3), std::invalid_argument);
    EXPECT_TRUE(RequestsAfterSettling().empty());
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(ExchangeEngineTest, NextBlockIsAskedForUntilTheMeterAnswers) {
    StartMeter();
    SignOn();
    meter_->InjectFault({sim::FaultKind::Silence, 0, std::string(1, ACK), 3});

    EXPECT_EQ(exchange_.Run(99, 99, &port_, 16), ExchangeResult::Ok);

    // Three unanswered requests and the answered fourth give four ACKs, with no break between them
    // as there is after a failed sign-on.
    EXPECT_EQ(Sent(), std::vector<std::string>(4, std::string(1, ACK)));
    EXPECT_EQ(meter_->Requests(), std::vector<std::string>(4, std::string(1, ACK)));
    EXPECT_EQ(exchange_.Step, 100u);
}

// The modem carrying the line says NO CARRIER in the middle of a reply: the run ends with that
// at once, neither waiting out a long reply time-out nor sending the tries left to a modem in
// command mode, which would take them for commands.
TEST_F(ExchangeEngineTest, ACarrierLostEndsTheRunAtOnceWithoutTheTriesLeft) {
    sim::ModemConfig modem;
    modem.callSetup = 50ms;
    modem.guardTime = 100ms;
    modem.fault = sim::ModemFault::NoCarrier;
    // The sign-on's replies take 29 bytes: the carrier goes a few bytes into the date's.
    modem.dropAfterBytes = 35;
    CallMeter(modem);
    SignOn();
    // As over a slow call: the reply's time-out is 4.3 s.
    exchange_.Allowance = ReplyAllowance::Fixed(4000);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange_.Run(5, 5, &port_, 3), ExchangeResult::CarrierLost);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "the reply's time-out ran out";

    EXPECT_TRUE(port_.CarrierLost());
    EXPECT_EQ(Sent(), std::vector<std::string>{Request(5)});
    EXPECT_EQ(RequestsAfterSettling(), std::vector<std::string>{Request(5)});
    // A later run sends nothing either.
    EXPECT_EQ(exchange_.Run(99, 99, &port_, 16), ExchangeResult::CarrierLost);
    EXPECT_EQ(Sent(), std::vector<std::string>{Request(5)});
    EXPECT_EQ(modem_->Record().ends, std::vector<sim::CallEnd>{sim::CallEnd::CarrierLost});
}

TEST_F(ExchangeEngineTest, DynamicRequestIsWrittenWholeEvenWithAZeroBcc) {
    StartMeter();
    const std::string frame = BuildCommandFrame("W1", "9:999.9(K)");
    // The payload is chosen so that the XOR of everything after SOH is zero. A frame handled as
    // zero-terminated text would lose this last byte.
    ASSERT_EQ(frame.back(), '\0');
    meter_->SetReply("9:999.9(K)", std::string(1, ACK), 1);
    // The whole frame is copied, its zero byte included, and RequestLength tells the engine where
    // it ends. The meter must get every byte, while the log line stops before the zero.
    std::memcpy(exchange_.Request.data(), frame.data(), frame.size());
    exchange_.RequestLength = static_cast<std::int32_t>(frame.size());

    EXPECT_EQ(exchange_.Run(100, 100, &port_, 1), ExchangeResult::Ok);

    EXPECT_EQ(meter_->Requests(), std::vector<std::string>{frame});
    EXPECT_EQ(Sent(), std::vector<std::string>{frame.substr(0, frame.size() - 1)});
    EXPECT_EQ(exchange_.RequestLength, static_cast<std::int32_t>(frame.size()));
    EXPECT_EQ(exchange_.ReplyTimeout, 4100);
}

TEST_F(ExchangeEngineTest, LongBurstIsHandedOverAsItsFirstRead) {
    StartMeter();
    SignOn();
    meter_->InjectFault({sim::FaultKind::Burst600, 0, "0:V.2", 1});
    const std::size_t receivedBefore = Received().size();

    ASSERT_EQ(exchange_.Run(11, 11, &port_, 1), ExchangeResult::Ok);
    // Of the 600 bytes, the first read takes 512, which leaves at most 88 for the second.
    EXPECT_EQ(port_.BytesReceived.load(), 512u);
    EXPECT_EQ(exchange_.Received.Text().size(), 512u);

    // The rest of the burst (less what the purge dropped) arrives as a read of its own.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    // The remainder can arrive after Run has returned, so the log is polled for up to two seconds
    // instead of being read once.
    while (Received().size() < receivedBefore + 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    const std::vector<std::string> received = Received();
    ASSERT_EQ(received.size(), receivedBefore + 2);
    EXPECT_EQ(received[receivedBefore].size(), 512u);
    EXPECT_GE(received[receivedBefore + 1].size(), 1u);
    EXPECT_LE(received[receivedBefore + 1].size(), 88u);
    // The second read replaces the first in the buffer and is not appended to it, so a caller has
    // to use a reply before the next read comes in.
    EXPECT_EQ(exchange_.Received.Text(), received[receivedBefore + 1]);
}

TEST_F(ExchangeEngineTest, ReplyWithAZeroByteIsKeptWholeButLoggedUpToIt) {
    StartMeter();
    SignOn();
    meter_->InjectFault({sim::FaultKind::ZeroByte, 0, "1:400.0", 1});

    ASSERT_EQ(exchange_.Run(5, 5, &port_, 1), ExchangeResult::Ok);

    const std::uint32_t count = port_.BytesReceived.load();
    const auto bytes = exchange_.Received.Bytes();
    const std::string text = exchange_.Received.Text();
    // Text ends at the zero byte, so its size is that byte's index; the comparison shows that at
    // least one more byte was kept behind it.
    ASSERT_LT(text.size() + 1, count);
    EXPECT_EQ(bytes[text.size()], 0);
    EXPECT_NE(bytes[count - 2], 0);  // ETX of the reply, after the zero byte
    EXPECT_EQ(Received().back(), text);
}

// The call ends when the port is closed under it, with the result of its last check.
TEST_F(ExchangeEngineTest, ClosedPortEndsTheCallWithTheLastCheck) {
    StartMeter();
    // Closes at the first call after a reply check, i.e. at the end of that loop turn.
    exchange_.ProcessMessagesHook = [&] {
        if (!exchange_.RequestSent) port_.Close();
    };
    EXPECT_EQ(exchange_.Run(5, 5, &port_, 3),
              ExchangeResult::ReplyRejected);  // no session: no answer
    // Three tries were allowed, yet only one request went out: the closed port ends the call
    // before a retry, so the result is not TriesUsedUp.
    EXPECT_EQ(meter_->Requests(), std::vector<std::string>{Request(5)});
}

TEST_F(ExchangeEngineTest, ClosedPortAfterAnAcceptedStepReturnsZero) {
    StartMeter();
    SignOn();
    exchange_.ProcessMessagesHook = [&] {
        if (!exchange_.RequestSent) port_.Close();
    };
    // Ok here reports the accepted step 5, although step 6 was never sent. Step tells how far the
    // range got.
    EXPECT_EQ(exchange_.Run(5, 6, &port_, 3), ExchangeResult::Ok);
    EXPECT_EQ(exchange_.Step, 6u);
    EXPECT_EQ(RequestsAfterSettling(), std::vector<std::string>{Request(5)});
}

}  // namespace
}  // namespace trv4
