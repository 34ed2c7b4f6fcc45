// The simulated modem's rules, on a clock the test moves: command mode, the call, the escape
// sequence and its guard times, the faults.

#include <gtest/gtest.h>

#include "sim/ModemLogic.h"

namespace trv4::sim {
namespace {

using std::chrono::milliseconds;
using Clock = ModemLogic::Clock;

// One modem and one moment are shared by the helpers, and the modem is told the time in every
// call. Nothing sleeps, so a test can stand one millisecond before a deadline and then exactly on
// it.
class ModemLogicTest : public ::testing::Test {
protected:
    // Tests that need a fault start from this and change single fields. Connect() relies on the
    // 500 ms call setup and on the listed number, so a changed configuration must keep both.
    static ModemConfig Config() {
        ModemConfig config;
        config.callSetup = milliseconds(500);
        config.guardTime = milliseconds(1000);
        config.numbers = {"+79001234567"};
        return config;
    }

    // Gives back just what the computer would see and leaves the time alone. Tests that check what
    // goes to the meter call FromComputer themselves.
    std::string Type(std::string_view bytes) { return modem.FromComputer(bytes, now).toComputer; }
    // The clock moves before the modem is asked, so steps add up: 499 ms and then 1 ms land
    // exactly on a 500 ms deadline.
    ModemOutput Later(milliseconds step) {
        now += step;
        return modem.Expire(now);
    }
    // Echo off, dialled and connected.
    void Connect() {
        // Echo stays off after this, which is why later commands in a connected test expect bare
        // answers such as OK without their own text.
        Type("ATE0\r");
        Type("ATD+79001234567\r");
        ASSERT_EQ(Later(milliseconds(500)).toComputer, "\r\nCONNECT 9600\r\n");
        ASSERT_TRUE(modem.DataMode());
    }

    ModemLogic modem{Config()};
    Clock::time_point now = Clock::now();
};

TEST_F(ModemLogicTest, CommandModeExecutesWholeAtLinesOnly) {
    struct Case {
        const char* typed;
        const char* answer;
    };
    // The cases run in order on one modem, so each inherits the state left by those before. "AT"
    // without its CR is completed by the next case, AT&F is not echoed because ATE0 came before
    // it, and the line after AT&F is echoed again. From ATV0 on, results are digits, its own
    // included.
    const Case cases[] = {
        {"AT\r", "AT\r\r\nOK\r\n"},  // echo on, as a modem starts
        {"AT", "AT"},                // no CR: not executed yet
        {"\r", "\r\r\nOK\r\n"},
        {"hello\r", "hello\r"},  // no AT command: echoed, nothing more
        {"ATE0\r", "ATE0\r\r\nOK\r\n"},
        {"AT&F\r", "\r\nOK\r\n"},  // echo back on after it, not for its own line
        {"ATE0V1&D2+CBST=0,0,1\r", "ATE0V1&D2+CBST=0,0,1\r\r\nOK\r\n"},
        {"ATW\r", "\r\nERROR\r\n"},
        {"noiseAT\r", "\r\nOK\r\n"},
        {"ATV0\r", "0\r"},
        {"ATD+79001234567;\r", "4\r"},  // a voice call carries no data
    };
    for (const Case& c : cases) EXPECT_EQ(Type(c.typed), c.answer) << c.typed;
    // The voice call in the last case was answered but does not count as a call.
    EXPECT_EQ(modem.Record().calls, 0);
}

TEST_F(ModemLogicTest, DialConnectsAfterTheCallSetupTime) {
    Type("ATE0\r");
    EXPECT_EQ(Type("ATD+79001234567\r"), "");
    EXPECT_EQ(Later(milliseconds(499)).toComputer, "");
    EXPECT_EQ(Later(milliseconds(1)).toComputer, "\r\nCONNECT 9600\r\n");
    EXPECT_EQ(modem.Record().connects, 1);
}

TEST_F(ModemLogicTest, InACallEveryByteIsDataEvenAnAtd) {
    Connect();
    // FromComputer is used directly to see both directions: the bytes reach the meter and the
    // computer gets no answer. The call count below stays at the one made by Connect().
    const ModemOutput out = modem.FromComputer("ATD123\r", now);
    EXPECT_EQ(out.toMeter, "ATD123\r");
    EXPECT_EQ(out.toComputer, "");
    EXPECT_EQ(modem.FromMeter("/Els6EK260\r\n", now).toComputer, "/Els6EK260\r\n");
    EXPECT_EQ(modem.Record().calls, 1);
}

TEST_F(ModemLogicTest, EscapeNeedsSilenceOnBothSidesThenAthEndsTheCall) {
    Connect();
    // Too soon after data: the pluses are data.
    now += milliseconds(10);
    // This byte restarts the silence before the escape. The pluses follow 10 ms later, far short
    // of the 1000 ms guard time, so they pass at once and no OK comes afterwards.
    modem.FromComputer("x", now);
    now += milliseconds(10);
    EXPECT_EQ(modem.FromComputer("+++", now).toMeter, "+++");
    EXPECT_EQ(Later(milliseconds(1000)).toComputer, "");
    // Followed by data within the guard time: still data.
    now += milliseconds(1000);
    // Now the silence before is long enough, so the modem holds the pluses back. The "z" after 500
    // ms breaks the second guard time, and the held pluses go out ahead of it as "+++z".
    modem.FromComputer("+++", now);
    now += milliseconds(500);
    EXPECT_EQ(modem.FromComputer("z", now).toMeter, "+++z");
    EXPECT_EQ(Later(milliseconds(1000)).toComputer, "");
    // Silence, "+++", silence: command mode with the call up; the meter hears nothing of it.
    now += milliseconds(1000);
    EXPECT_EQ(modem.FromComputer("+++", now).toMeter, "");
    EXPECT_EQ(Later(milliseconds(999)).toComputer, "");
    EXPECT_EQ(Later(milliseconds(1)).toComputer, "\r\nOK\r\n");
    EXPECT_TRUE(modem.CallUp());
    // The call is still up, but what the meter sends in command mode does not reach the computer.
    EXPECT_EQ(modem.FromMeter("late", now).toComputer, "");  // not in data mode
    EXPECT_EQ(Type("ATH\r"), "\r\nOK\r\n");
    EXPECT_FALSE(modem.CallUp());
    EXPECT_EQ(modem.Record().ends, std::vector<CallEnd>{CallEnd::Ath});
}

TEST_F(ModemLogicTest, DtrDropEndsTheCallWithAmpersandD2) {
    Connect();
    // Connect() never sends &D2, so this shows the setting the modem starts with. The computer
    // gets OK, not NO CARRIER, as it ended the call itself.
    EXPECT_EQ(modem.DropDtr(now).toComputer, "\r\nOK\r\n");
    EXPECT_FALSE(modem.CallUp());
    EXPECT_EQ(modem.Record().ends, std::vector<CallEnd>{CallEnd::Dtr});
}

TEST_F(ModemLogicTest, AnyByteStopsTheDialling) {
    Type("ATE0\r");
    Type("ATD+79001234567\r");
    // A lone CR is enough to abort. The wait after it is longer than the call setup, which shows
    // that the pending CONNECT was cancelled too.
    EXPECT_EQ(Type("\r"), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(Later(milliseconds(1000)).toComputer, "");
    EXPECT_EQ(modem.Record().ends, std::vector<CallEnd>{CallEnd::Aborted});
}

// The result code must appear exactly when "after" has passed since the dial, and not a
// millisecond sooner.
struct FaultCase {
    const char* name;
    ModemFault fault;
    const char* dialled;
    milliseconds after;
    const char* result;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FaultCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ModemFaultTest : public ModemLogicTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ModemFaultTest, AnswersTheDialWithItsResultCode) {
    const FaultCase& c = GetParam();
    ModemConfig config = Config();
    config.fault = c.fault;
    config.noAnswerAfter = milliseconds(2000);
    modem.SetConfig(config);
    // Echo is still on here, so the text begins with the dialled line. The result is therefore
    // searched for, not compared with the whole.
    std::string got = Type(std::string("ATD") + c.dialled + "\r");
    got += Later(c.after - milliseconds(1)).toComputer;
    EXPECT_EQ(got.find(c.result), std::string::npos) << "too soon: " << got;
    got += Later(milliseconds(1)).toComputer;
    EXPECT_NE(got.find(c.result), std::string::npos) << got;
    EXPECT_FALSE(modem.CallUp());
}

// NoAnswer waits for its own 2000 ms instead of the call setup. UnknownNumber needs no fault: its
// number is missing from Config().numbers, which alone gives NO CARRIER.
INSTANTIATE_TEST_SUITE_P(
    Faults, ModemFaultTest,
    ::testing::Values(FaultCase{"Busy", ModemFault::Busy, "+79001234567", milliseconds(500),
                                "\r\nBUSY\r\n"},
                      FaultCase{"NoAnswer", ModemFault::NoAnswer, "+79001234567",
                                milliseconds(2000), "\r\nNO ANSWER\r\n"},
                      FaultCase{"UnknownNumber", ModemFault::None, "+70000000000",
                                milliseconds(500), "\r\nNO CARRIER\r\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ModemLogicTest, ImmediateFaultsAnswerAtOnce) {
    ModemConfig config = Config();
    config.fault = ModemFault::NoDialtone;
    modem.SetConfig(config);
    // Two command lines in one write: the first is echoed and turns echo off, so the second shows
    // only its result. Echo stays off through the SetConfig calls that follow.
    EXPECT_EQ(Type("ATE0\rATD+79001234567\r"), "ATE0\r\r\nOK\r\n\r\nNO DIALTONE\r\n");
    config.fault = ModemFault::CmeError;
    config.cmeError = 10;
    modem.SetConfig(config);
    EXPECT_EQ(Type("ATD+79001234567\r"), "\r\n+CME ERROR: 10\r\n");
    config.fault = ModemFault::InitError;
    modem.SetConfig(config);
    // The init fault spares a bare AT; it is the line with settings that fails.
    EXPECT_EQ(Type("AT\r"), "\r\nOK\r\n");
    EXPECT_EQ(Type("ATE0V1&D2+CBST=0,0,1\r"), "\r\nERROR\r\n");
    config.fault = ModemFault::Silence;
    modem.SetConfig(config);
    EXPECT_EQ(Type("AT\r"), "");
}

TEST_F(ModemLogicTest, TheCarrierGoesAfterTheMeterSentItsBytes) {
    ModemConfig config = Config();
    config.fault = ModemFault::NoCarrier;
    config.dropAfterBytes = 10;
    modem.SetConfig(config);
    Connect();
    // Bytes are counted across calls: 8 here leave room for 2 of the next 5, so "90" passes, "abc"
    // is lost and the result code follows at once.
    EXPECT_EQ(modem.FromMeter("12345678", now).toComputer, "12345678");
    EXPECT_EQ(modem.FromMeter("90abc", now).toComputer, "90\r\nNO CARRIER\r\n");
    EXPECT_FALSE(modem.CallUp());
    EXPECT_EQ(modem.FromMeter("after", now).toComputer, "");
    EXPECT_EQ(modem.Record().ends, std::vector<CallEnd>{CallEnd::CarrierLost});
    EXPECT_EQ(Type("AT\r"), "\r\nOK\r\n");
}

TEST_F(ModemLogicTest, TheCarrierGoesAfterATime) {
    ModemConfig config = Config();
    config.fault = ModemFault::NoCarrier;
    config.dropAfter = milliseconds(3000);
    modem.SetConfig(config);
    Connect();
    // The 3000 ms run from the connection, not from the dial: Connect() has already used up the
    // 500 ms of call setup.
    EXPECT_EQ(Later(milliseconds(2999)).toComputer, "");
    EXPECT_EQ(Later(milliseconds(1)).toComputer, "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(modem.CallUp());
}

// The meter's replies are counted as the protocol ends them: the carrier goes after the
// second, with it or a pause later, and what the computer sends from then on is recorded.
TEST_F(ModemLogicTest, TheCarrierGoesAfterTheMetersNthReply) {
    const std::string identification = "/Els6EK260\r\n";
    for (const milliseconds pause : {milliseconds(0), milliseconds(40)}) {
        ModemConfig config = Config();
        config.fault = ModemFault::NoCarrier;
        config.dropAfterReplies = 2;
        config.dropPause = pause;
        // A new modem for each pause starts with an empty record and no replies counted, so the
        // checks on Record() see one call only.
        modem = ModemLogic(config);
        Connect();
        // A reply in pieces, then the second one (an ACK) and what follows it.
        EXPECT_EQ(modem.FromMeter(identification.substr(0, 5), now).toComputer,
                  identification.substr(0, 5));
        // The first piece has no line end and is not yet a reply; this one completes the first
        // reply. The ACK below is the second.
        EXPECT_EQ(modem.FromMeter(identification.substr(5), now).toComputer,
                  identification.substr(5));
        const std::string after = modem.FromMeter("\x06stray", now).toComputer;
        if (pause.count() == 0) {
            EXPECT_EQ(after, "\x06\r\nNO CARRIER\r\n");
        } else {
            // With a pause the line is still up after the ACK, so "stray" gets through; without
            // one it is cut off.
            EXPECT_EQ(after, "\x06stray");
            EXPECT_TRUE(modem.CallUp());
            EXPECT_EQ(Later(pause - milliseconds(1)).toComputer, "");
            EXPECT_EQ(Later(milliseconds(1)).toComputer, "\r\nNO CARRIER\r\n");
        }
        EXPECT_FALSE(modem.CallUp());
        EXPECT_EQ(modem.Record().ends, std::vector<CallEnd>{CallEnd::CarrierLost});
        EXPECT_EQ(modem.Record().sinceCarrierLost, "");
        Type("ATH\r");
        EXPECT_EQ(modem.Record().sinceCarrierLost, "ATH\r");
    }
}

// A carrier lost told in two writes: the modem is in command mode from the first.
TEST_F(ModemLogicTest, ANoCarrierSplitComesInTwoPartsAPauseApart) {
    ModemConfig config = Config();
    config.fault = ModemFault::NoCarrier;
    config.dropAfterBytes = 3;
    // The first 8 characters of the result are CR, LF and "NO CAR"; the other 6 wait for the
    // pause. Of "abcd" the fourth byte is already past the limit of 3.
    config.noCarrierSplit = 8;
    config.noCarrierSplitPause = milliseconds(300);
    modem.SetConfig(config);
    Connect();
    EXPECT_EQ(modem.FromMeter("abcd", now).toComputer, "abc\r\nNO CAR");
    EXPECT_FALSE(modem.CallUp());
    ASSERT_TRUE(modem.Deadline());
    EXPECT_EQ(*modem.Deadline(), now + milliseconds(300));
    EXPECT_EQ(Later(milliseconds(299)).toComputer, "");
    EXPECT_EQ(Later(milliseconds(1)).toComputer, "RIER\r\n");
    // With the second part sent, nothing is left to wait for.
    EXPECT_FALSE(modem.Deadline());
}

// Each result code is recorded with the moment it was sent.
TEST_F(ModemLogicTest, RecordsWhenItSaidEachResult) {
    const Clock::time_point start = now;
    Connect();
    const std::vector<SaidResult>& said = modem.Record().said;
    // The dial adds no entry of its own until the call is set up, so ATE0 and ATD give two
    // results, 500 ms apart.
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0].line, "OK");  // to ATE0
    EXPECT_EQ(said[0].at, start);
    EXPECT_EQ(said[1].line, "CONNECT 9600");  // the call set up
    EXPECT_EQ(said[1].at, start + milliseconds(500));
}

}  // namespace
}  // namespace trv4::sim
