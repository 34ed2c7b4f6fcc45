// A call through the simulated modem ends when its owner says so (HangUp), with the dialog in
// the log after the meter's last reply and the call told then; a port let go without it cuts
// the call off by DTR at once and says so.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/CapturingLogSink.h"
#include "common/Eventually.h"
#include "link/CallRecord.h"
#include "link/ReceiveBuffer.h"
#include "link/SerialPort.h"
#include "sim/SimModem.h"

namespace trv4 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <class Case>
requires requires(const Case& c) {
    c.Name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.Name;
}

class ModemHangUpTest : public ::testing::Test {
protected:
    // The modem's guard time is long, so that an escape shows in how long the port takes.
    void Call(const std::string& init = DialSettings{}.InitString,
              HangUpMethod method = HangUpMethod::Escape) {
        sim::ModemConfig modem;
        modem.callSetup = 50ms;
        modem.guardTime = kGuardTime;
        modem_ = std::make_unique<sim::SimModem>(modem, sim::MeterConfig{});
        port_ = std::make_unique<SerialPort>(received_);
        port_->PortName = modem_->DevicePath();
        port_->Line.BaudRate = 19200;
        port_->ReadIntervalTimeout = 100;
        port_->Dial.Number = "+79001234567";
        port_->Dial.InitString = init;
        port_->Dial.GuardTime = kGuardTime;
        port_->Dial.HangUp = method;
        port_->LogWindow = &log_;
        port_->CallEnded = [this](const CallRecord& call) { told_.push_back(call); };
        port_->Open();
        ASSERT_TRUE(port_->Connected()) << port_->LastError();
        ASSERT_TRUE(modem_->CallUp());

        // The meter answers over the call.
        const std::string signOn = "/?!\r\n";
        ASSERT_TRUE(port_->Write(reinterpret_cast<const std::uint8_t*>(signOn.data()),
                                 static_cast<std::int32_t>(signOn.size())));
        ASSERT_TRUE(port_->ReplyEvent.WaitFor(2000));
        ASSERT_NE(received_.Text().find("/Els6EK260"), std::string::npos) << received_.Text();
        ASSERT_TRUE(told_.empty());
    }

    // The dialog's notes after the meter's last reply, without the port name.
    std::vector<std::string> NotesAfterTheReply() const {
        const std::vector<std::string> lines = log_.Lines();
        std::size_t from = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(" --> ") != std::string::npos) from = i + 1;
        }
        const std::string prefix = modem_->DevicePath() + " --- ";
        std::vector<std::string> notes;
        for (std::size_t i = from; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
            notes.push_back(lines[i].substr(prefix.size()));
        }
        return notes;
    }

    static constexpr auto kGuardTime = 1000ms;
    test::CapturingLogSink log_;
    std::unique_ptr<sim::SimModem> modem_;  // outlives the port
    ReceiveBuffer received_;
    std::unique_ptr<SerialPort> port_;
    std::vector<CallRecord> told_;
};

struct HangUpCase {
    const char* Name;
    HangUpMethod Method;
    std::vector<std::string> Dialog;  // the notes before the call's length
    sim::CallEnd End;
};

class HangUpOrderTest : public ModemHangUpTest, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUpOrderTest, EndsTheCallWhenAskedAndTellsItThen) {
    const HangUpCase& c = GetParam();
    Call(DialSettings{}.InitString, c.Method);
    const std::size_t commandsBefore = modem_->Record().commands.size();
    port_->HangUp();

    // Told at once, not when the port goes.
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_EQ(told_[0].Outcome, CallOutcome::Connected);
    EXPECT_EQ(told_[0].Modem, modem_->DevicePath());
    EXPECT_TRUE(told_[0].Connected.has_value());
    EXPECT_FALSE(modem_->CallUp());
    EXPECT_EQ(modem_->Record().ends, std::vector<sim::CallEnd>{c.End});

    std::vector<std::string> notes = NotesAfterTheReply();
    ASSERT_EQ(notes.size(), c.Dialog.size() + 1) << ::testing::PrintToString(notes);
    const std::string length = notes.back();
    notes.pop_back();
    EXPECT_EQ(notes, c.Dialog);
    EXPECT_TRUE(length.starts_with("звонок 00:00:0")) << length;
    EXPECT_TRUE(length.ends_with(", завершён")) << length;

    // The modem is in command mode: nothing more goes to it, the port's going included.
    const std::string request = "/?!\r\n";
    EXPECT_FALSE(port_->Write(reinterpret_cast<const std::uint8_t*>(request.data()),
                              static_cast<std::int32_t>(request.size())));
    port_->HangUp();
    const std::size_t lines = log_.Lines().size();
    port_.reset();
    EXPECT_EQ(log_.Lines().size(), lines);
    EXPECT_EQ(told_.size(), 1u);
    std::this_thread::sleep_for(100ms);
    const std::vector<std::string> commands = modem_->Record().commands;
    EXPECT_EQ(std::vector<std::string>(
                  commands.begin() + static_cast<std::ptrdiff_t>(commandsBefore), commands.end()),
              (c.Method == HangUpMethod::Escape ? std::vector<std::string>{"ATH"}
                                                : std::vector<std::string>{"AT"}));
}

INSTANTIATE_TEST_SUITE_P(
    Methods, HangUpOrderTest,
    ::testing::Values(
        HangUpCase{"Escape", HangUpMethod::Escape, {"+++", "OK", "ATH", "OK"}, sim::CallEnd::Ath},
        HangUpCase{"Dtr", HangUpMethod::Dtr, {"сброс DTR", "OK", "AT", "OK"}, sim::CallEnd::Dtr}),
    [](const ::testing::TestParamInfo<HangUpCase>& p) { return std::string(p.param.Name); });

struct DropCase {
    const char* Name;
    std::string Init;
    bool LineFreed;  // the modem takes the DTR drop as the hang-up
    std::string LengthEnd;
};

class DroppedPortTest : public ModemHangUpTest, public ::testing::WithParamInterface<DropCase> {};

// Nobody hung up: the port's going sends no command and waits no guard time, drops DTR, and
// says what became of the call.
TEST_P(DroppedPortTest, CutsTheCallOffByDtrAndSaysSo) {
    const DropCase& c = GetParam();
    Call(c.Init);
    const std::size_t commandsBefore = modem_->Record().commands.size();
    const auto started = Clock::now();
    port_.reset();
    EXPECT_LT(Clock::now() - started, kGuardTime) << "the port waited for an escape";

    ASSERT_EQ(told_.size(), 1u);
    EXPECT_EQ(told_[0].Outcome, CallOutcome::Connected);
    std::vector<std::string> notes = NotesAfterTheReply();
    ASSERT_EQ(notes.size(), 2u) << ::testing::PrintToString(notes);
    EXPECT_EQ(notes[0], "сброс DTR при закрытии порта");
    EXPECT_TRUE(notes[1].starts_with("звонок 00:00:0")) << notes[1];
    EXPECT_TRUE(notes[1].ends_with(c.LengthEnd)) << notes[1];

    if (c.LineFreed) {
        EXPECT_TRUE(test::Eventually([this] { return !modem_->CallUp(); }, 2s));
        EXPECT_EQ(modem_->Record().ends, std::vector<sim::CallEnd>{sim::CallEnd::Dtr});
    } else {
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(modem_->CallUp());
    }
    EXPECT_EQ(modem_->Record().commands.size(), commandsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    InitStrings, DroppedPortTest,
    ::testing::Values(DropCase{"DtrHangsUp", DialSettings{}.InitString, true,
                               ", оборван сбросом DTR: порт закрыт без отбоя"},
                      DropCase{"DtrIgnored", "ATE0V1&D0", false,
                               ", не завершён: порт закрыт без отбоя, без &D2 модем может "
                               "остаться на линии"},
                      DropCase{"DtrToCommandMode", "ATE0V1&D1", false,
                               ", не завершён: порт закрыт без отбоя, без &D2 модем может "
                               "остаться на линии"}),
    [](const ::testing::TestParamInfo<DropCase>& p) { return std::string(p.param.Name); });

}  // namespace
}  // namespace trv4
