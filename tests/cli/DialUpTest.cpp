// trv4-read --dial: the meter called through the simulated GSM modem on a pseudo-terminal.

#include <regex>

#include "../sim/PtyClient.h"
#include "Trv4ReadFixture.h"
#include "common/LogStamps.h"
#include "sim/SimModem.h"

namespace trv4::test {
namespace {

using sim::ModemFault;
using sim::ToCp1251;

constexpr const char* kNumber = "+79001234567";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Result file bytes with the moments that differ between two readings (the reading's own date,
// the meter's clock) blotted out.
std::string MaskedMoments(const std::string& bytes) {
    static const std::regex moment(R"(\d{2,4}[-.:]\d{2}[-.:]\d{2,4}([ ,]\d{2}:\d{2}(:\d{2})?)?)");
    return std::regex_replace(bytes, moment, "#");
}

class DialUpTest : public Trv4ReadTest {
protected:
    static sim::ModemConfig QuickModem() {
        sim::ModemConfig config;
        config.numbers = {kNumber};
        config.callSetup = std::chrono::milliseconds(100);
        config.noAnswerAfter = std::chrono::milliseconds(300);
        return config;
    }

    sim::SimModem& Modem(const sim::ModemConfig& modem = QuickModem(),
                         const sim::MeterConfig& meter = SmallMeter()) {
        if (!modem_) modem_ = std::make_unique<sim::SimModem>(modem, meter);
        return *modem_;
    }

    std::vector<std::string> DialArgs(const std::vector<std::string>& rest,
                                      const std::string& number = kNumber) {
        std::vector<std::string> args = {
            "--port", Modem().DevicePath(), "--dial", number, "--serial", "7", "--year", "2020",
            "--dir",  dir.path().string(),  "--quiet"};
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    }

    std::string Log() const { return ReadBytes(dir.path() / "TRV4_Monitor.log"); }

    // The modem takes commands again: the call is over and nothing is left in data mode.
    void ExpectCommandMode() {
        EXPECT_FALSE(Modem().CallUp());
        PtyClient computer(Modem().DevicePath());
        EXPECT_TRUE(Contains(computer.Exchange("AT\r"), "\r\nOK\r\n"));
    }

    // From the modem's NO CARRIER on, the log holds no request, no retry and no break (which
    // a modem in command mode would take for commands), and the call ends as cut off.
    void ExpectNothingSentAfterCarrierLost() {
        const std::string log = Log();
        const std::size_t lost = log.find(Modem().DevicePath() + " --- NO CARRIER\r");
        ASSERT_NE(lost, std::string::npos) << log;
        EXPECT_EQ(log.find(Modem().DevicePath() + " <-- ", lost), std::string::npos)
            << log.substr(lost);
        EXPECT_TRUE(Contains(log.substr(lost), ToCp1251(", прерван: нет несущей\r"))) << log;
    }

private:
    std::unique_ptr<sim::SimModem> modem_;
};

// The same meter read over a cable and over a call writes the same files.
TEST_F(DialUpTest, ReadsCurrentDataAndAllArchivesAsOverACableInOneCall) {
    TempFolder cableDir("trv4-read-cable");
    {
        auto cable = Run({"--port", Meter().DevicePath(), "--serial", "7", "--year", "2020",
                          "--dir", cableDir.path().string(), "--quiet", "all"});
        ASSERT_EQ(cable->Wait(), 0) << cable->Err();
        auto current = Run({"--port", Meter().DevicePath(), "--serial", "7", "--year", "2020",
                            "--dir", cableDir.path().string(), "--quiet", "current"});
        ASSERT_EQ(current->Wait(), 0) << current->Err();
    }
    auto all = Run(DialArgs({"all"}));
    ASSERT_EQ(all->Wait(), 0) << all->Err();
    EXPECT_EQ(all->Err(), "");
    // One call for the four archives, ended by the escape and ATH.
    sim::ModemRecord record = Modem().Record();
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.dialled, std::vector<std::string>{kNumber});
    EXPECT_EQ(record.ends, std::vector<sim::CallEnd>{sim::CallEnd::Ath});
    EXPECT_EQ(Modem().Meter().BreaksSeen(), 8);

    auto current = Run(DialArgs({"current"}));
    ASSERT_EQ(current->Wait(), 0) << current->Err();
    EXPECT_EQ(Modem().Record().calls, 2);

    const auto cableFolder = cableDir.path() / "TXT" / "TRV-4_007";
    for (const char* suffix : {"_curr", "_ae", "_h", "_d", "_m", "_c"}) {
        const auto dialled = Files(suffix);
        ASSERT_EQ(dialled.size(), 1u) << suffix;
        std::vector<std::filesystem::path> cabled;
        for (const auto& entry : std::filesystem::directory_iterator(cableFolder)) {
            if (entry.path().filename().string().starts_with(std::string("007") + suffix + "_"))
                cabled.push_back(entry.path());
        }
        ASSERT_EQ(cabled.size(), 1u) << suffix;
        EXPECT_EQ(MaskedMoments(ReadBytes(dialled[0])), MaskedMoments(ReadBytes(cabled[0])))
            << suffix;
    }
    const std::string log = Log();
    const std::string port = Modem().DevicePath();
    for (const std::string note :
         {" --- ATD+79001234567\r", " --- CONNECT 9600\r", " --- +++\r", " --- ATH\r"}) {
        EXPECT_TRUE(Contains(log, port + note)) << note << "\n" << log;
    }
    EXPECT_TRUE(Contains(log, ToCp1251(", завершён\r"))) << log;
    ExpectCommandMode();
}

// --hangup dtr: the port drops DTR (its line at B0), the modem under &D2 hangs up on it, and
// AT finds it in command mode; no escape sequence goes out.
TEST_F(DialUpTest, HangsUpByDroppingDtr) {
    auto child = Run(DialArgs({"--hangup", "dtr", "current"}));
    ASSERT_EQ(child->Wait(), 0) << child->Err();
    EXPECT_EQ(Modem().Record().ends, std::vector<sim::CallEnd>{sim::CallEnd::Dtr});
    const std::string log = Log();
    const std::string port = Modem().DevicePath();
    EXPECT_TRUE(Contains(log, port + ToCp1251(" --- сброс DTR\r"))) << log;
    EXPECT_FALSE(Contains(log, port + " --- +++\r")) << log;
    EXPECT_FALSE(Contains(log, port + " --- ATH\r")) << log;
    EXPECT_TRUE(Contains(log, ToCp1251(", завершён\r"))) << log;
    ExpectCommandMode();
}

struct CallFailureCase {
    const char* name;
    ModemFault fault;
    const char* text;  // in the failure, UTF-8
    std::vector<std::string> extraArgs;
    std::chrono::milliseconds callSetup{100};
    std::string number = kNumber;
};

void PrintTo(const CallFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class CallFailureTest : public DialUpTest, public ::testing::WithParamInterface<CallFailureCase> {};

TEST_P(CallFailureTest, IsAPortNotOpenedWithItsTextAndLeavesTheModemInCommandMode) {
    const CallFailureCase& c = GetParam();
    sim::ModemConfig modem = QuickModem();
    modem.fault = c.fault;
    modem.callSetup = c.callSetup;
    Modem(modem);
    auto args = DialArgs({"current"}, c.number);
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    auto child = Run(args);

    ASSERT_EQ(child->Wait(), 4) << child->Err();
    const std::string err = child->Err();
    EXPECT_TRUE(
        Contains(err, "Нет связи со счётчиком через модем на порту " + Modem().DevicePath()))
        << err;
    EXPECT_TRUE(Contains(err, c.text)) << err;
    // As with any port that does not open: the reading ends through its file, and the meter
    // heard nothing.
    EXPECT_EQ(Files("_curr").size(), 1u);
    EXPECT_EQ(Modem().Meter().WakeUpsSeen(), 0);
    if (c.fault == ModemFault::Silence) {
        EXPECT_TRUE(Modem().Record().commands.empty());
        return;
    }
    ExpectCommandMode();
}

INSTANTIATE_TEST_SUITE_P(
    ResultCodes, CallFailureTest,
    ::testing::Values(
        CallFailureCase{"Busy", ModemFault::Busy, "Абонент занят (BUSY)", {}},
        CallFailureCase{"NoAnswer", ModemFault::NoAnswer, "Нет ответа (NO ANSWER)", {}},
        // A number without a data modem behind it.
        CallFailureCase{"UnknownNumber",
                        ModemFault::None,
                        "Нет несущей (NO CARRIER)",
                        {},
                        std::chrono::milliseconds(100),
                        "+70000000000"},
        CallFailureCase{"NoDialtone", ModemFault::NoDialtone, "Нет сети (NO DIALTONE)", {}},
        CallFailureCase{"InitError",
                        ModemFault::InitError,
                        "Модем не принял строку инициализации «ATE0V1&D2+CBST=0,0,1». Модем "
                        "отверг команду (ERROR).",
                        {}},
        CallFailureCase{
            "CmeError", ModemFault::CmeError, "Модем сообщил об ошибке (+CME ERROR: 30)", {}},
        CallFailureCase{"Silence", ModemFault::Silence, "Модем не отвечает на команду AT", {}},
        CallFailureCase{"NoConnectInTime",
                        ModemFault::None,
                        "Нет соединения за 1 с",
                        {"--dial-timeout", "1"},
                        std::chrono::milliseconds(5000)}),
    [](const auto& p) { return std::string(p.param.name); });

// The carrier goes in the middle of the hourly archive: the records read so far stay in the
// file, the failure says why at once, and the modem is back in command mode.
TEST_F(DialUpTest, ACarrierLostMidArchiveFailsTheReadingAndKeepsTheRecordsRead) {
    sim::ModemConfig modem = QuickModem();
    modem.fault = ModemFault::NoCarrier;
    modem.dropAfterBytes = 1500;  // past the session, a dozen records into the archive
    sim::MeterConfig meter = SmallMeter();
    meter.recordCounts = {48, 4, 3, 3};
    Modem(modem, meter);
    auto child = Run(DialArgs({"hourly"}));

    ASSERT_EQ(child->Wait(), 1) << child->Err();
    EXPECT_TRUE(Contains(child->Err(), "Связь через модем прервана: нет несущей (NO CARRIER)."))
        << child->Err();
    const auto files = Files("_h");
    ASSERT_EQ(files.size(), 1u);
    const std::string text = ReadBytes(files[0]);
    EXPECT_TRUE(Contains(text, " 2026-12-13,14:00:00 ")) << text;   // the first record
    EXPECT_FALSE(Contains(text, " 2026-12-15,13:00:00 ")) << text;  // the last one
    EXPECT_EQ(Modem().Record().ends, std::vector<sim::CallEnd>{sim::CallEnd::CarrierLost});
    ExpectNothingSentAfterCarrierLost();
    ExpectCommandMode();
}

// The dialog's notes carry the moments the modem said each result, the call's set-up too, and
// not the moment the first exchange stored the log.
TEST_F(DialUpTest, StampsEachDialogNoteWhenTheModemSaidIt) {
    sim::ModemConfig modem = QuickModem();
    modem.callSetup = std::chrono::milliseconds(1800);
    Modem(modem);
    auto child = Run(DialArgs({"current"}));
    ASSERT_EQ(child->Wait(), 0) << child->Err();
    ExpectDialogStampedAsSaid(Log(), Modem().DevicePath(), Modem().Record().said, modem.callSetup);
}

struct CarrierMomentCase {
    const char* name;
    std::size_t afterReplies;         // the carrier goes after the meter's Nth reply of the call,
    std::chrono::milliseconds pause;  // this long after it
    std::size_t split = 0;            // and its NO CARRIER comes in two writes,
    std::chrono::milliseconds splitPause{0};
    std::size_t afterBytes = 0;  // or the carrier goes in the middle of a reply
};

void PrintTo(const CarrierMomentCase& c, std::ostream* os) {
    *os << c.name;
}

class CarrierMomentTest : public DialUpTest,
                          public ::testing::WithParamInterface<CarrierMomentCase> {};

// Whenever the modem says NO CARRIER, the reading ends with the carrier's text and nothing
// more goes to the line but the ATH that hangs up: no request, no retry, no break.
TEST_P(CarrierMomentTest, EndsTheReadingAndSendsNothingMoreButTheHangUp) {
    const CarrierMomentCase& c = GetParam();
    sim::ModemConfig modem = QuickModem();
    modem.fault = ModemFault::NoCarrier;
    modem.dropAfterReplies = c.afterReplies;
    modem.dropPause = c.pause;
    modem.dropAfterBytes = c.afterBytes;
    modem.noCarrierSplit = c.split;
    modem.noCarrierSplitPause = c.splitPause;
    Modem(modem);
    auto child = Run(DialArgs({"--reply-allowance", "0", "current"}));

    ASSERT_EQ(child->Wait(), 1) << child->Err();
    EXPECT_TRUE(Contains(child->Err(), "Связь через модем прервана: нет несущей (NO CARRIER)."))
        << child->Err();
    const sim::ModemRecord record = Modem().Record();
    EXPECT_EQ(record.ends, std::vector<sim::CallEnd>{sim::CallEnd::CarrierLost});
    EXPECT_EQ(record.sinceCarrierLost, "ATH\r");
    ExpectNothingSentAfterCarrierLost();
    ExpectCommandMode();
}

// The session's third reply is the ACK to the access code; the fifth a block of current data.
INSTANTIATE_TEST_SUITE_P(
    Moments, CarrierMomentTest,
    ::testing::Values(
        CarrierMomentCase{"WithAReply", 3, std::chrono::milliseconds(0)},
        // In before the next request, which would drop it with the rest that came meanwhile.
        CarrierMomentCase{"JustAfterAReply", 3, std::chrono::milliseconds(5)},
        CarrierMomentCase{"JustAfterADataReply", 5, std::chrono::milliseconds(5)},
        CarrierMomentCase{"SplitAfterAReply", 3, std::chrono::milliseconds(5), 8,
                          std::chrono::milliseconds(300)},
        // Its start in the read of the reply, after which the read drops what follows.
        CarrierMomentCase{"SplitWithAReply", 3, std::chrono::milliseconds(0), 8,
                          std::chrono::milliseconds(300)},
        // A reply cut short: the read ends by its pause before the rest of the NO CARRIER.
        CarrierMomentCase{"SplitInsideAReply", 0, std::chrono::milliseconds(0), 8,
                          std::chrono::milliseconds(600), 60}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace trv4::test
