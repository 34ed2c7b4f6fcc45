// The real window calling a meter through the simulated GSM modem on a pseudo-terminal: the
// engineer types the modem's port and the meter's number and presses Start.

#include "../sim/PtyClient.h"
#include "e2e/E2eFixture.h"
#include "sim/SimModem.h"

namespace trv4::test {
namespace {

using sim::CallEnd;
using sim::ToCp1251;

constexpr const char* kNumber = "+79001234567";

// Result file bytes with the moments that differ between two readings (the reading's date, the
// meter's clock, how long an archive took) blotted out.
std::string MaskedMoments(const std::string& bytes) {
    static const std::regex moment(R"(\d{2,4}[-.:]\d{2}[-.:]\d{2,4}([ ,]\d{2}:\d{2}(:\d{2})?)?)");
    return std::regex_replace(bytes, moment, "#");
}

class DialUpWindowTest : public E2eTest {
protected:
    void TearDown() override {
        E2eTest::TearDown();
        modem_.reset();
    }

    // Call setup and guard time short, as the suite wants; the meter answers a little later
    // than on a cable, as over a call.
    static sim::ModemConfig QuickModem() {
        sim::ModemConfig config;
        config.numbers = {kNumber};
        config.callSetup = std::chrono::milliseconds(200);
        config.guardTime = std::chrono::milliseconds(300);
        return config;
    }
    static sim::MeterConfig MeterOverTheCall() {
        sim::MeterConfig config = SmallMeter();
        config.replyDelayMs = 30;
        return config;
    }

    sim::SimModem& Modem(const sim::ModemConfig& modem = QuickModem(),
                         const sim::MeterConfig& meter = MeterOverTheCall()) {
        if (!modem_) modem_ = std::make_unique<sim::SimModem>(modem, meter);
        return *modem_;
    }

    // The window on the given page with the meter's identity, the modem's port and the number
    // typed with real key presses.
    MainWindow& Dialling(int page) {
        MainWindow& w = Prepared(page, Modem().DevicePath());
        TypeCall(w);
        return w;
    }
    void TypeCall(MainWindow& w, const char* number = kNumber) {
        w.portCombo->lineEdit()->clear();
        QTest::keyClicks(w.portCombo->lineEdit(), QString::fromStdString(Modem().DevicePath()));
        w.dialNumberEdit->clear();
        QTest::keyClicks(w.dialNumberEdit, QString::fromLatin1(number));
        Idle();
    }

    // The modem takes commands again: no call is up and nothing is left in data mode.
    void ExpectCommandMode() {
        EXPECT_FALSE(Modem().CallUp());
        EXPECT_TRUE(Modem().InCommandMode());
        PtyClient computer(Modem().DevicePath());
        computer.Send("AT\r");
        EXPECT_TRUE(Contains(computer.Receive(2000).bytes, "\r\nOK\r\n"));
    }

    std::vector<std::string> ErrorTexts() const {
        std::vector<std::string> texts;
        for (const ShownBox& box : errors) texts.push_back(box.text.toStdString());
        return texts;
    }

private:
    std::unique_ptr<sim::SimModem> modem_;
};

struct SameReading {
    const char* name;
    int page;  // 1: «ВСЕ АРХИВЫ»
    std::vector<const char*> suffixes;
    const char* completed;  // panel 2 afterwards
    int breaks;             // the meter heard: each session ended by the break, sent twice
};

void PrintTo(const SameReading& c, std::ostream* os) {
    *os << c.name;
}

class DialUpReadingTest : public DialUpWindowTest,
                          public ::testing::WithParamInterface<SameReading> {};

// The same Start over a cable and then through the modem from the same window: the same
// files, in one call ended by the escape and ATH.
TEST_P(DialUpReadingTest, ATypedNumberIsCalledAndReadAsOverACable) {
    const SameReading& c = GetParam();
    MainWindow& w = Prepared(c.page);
    if (c.page == 1) QTest::mouseClick(w.allArchivesCheck, Qt::LeftButton);
    ClickStart(w);
    ASSERT_EQ(ErrorTexts(), std::vector<std::string>{});
    const std::filesystem::path cableFolder = Folder() / "cable";
    std::filesystem::rename(MeterFolder(), cableFolder);

    TypeCall(w);
    ClickStart(w);
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{});
    EXPECT_EQ(Panel(w, 2), c.completed);
    const sim::ModemRecord record = Modem().Record();
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.connects, 1);
    EXPECT_EQ(record.dialled, std::vector<std::string>{kNumber});
    EXPECT_EQ(record.ends, std::vector<CallEnd>{CallEnd::Ath});
    EXPECT_EQ(Modem().Meter().BreaksSeen(), c.breaks);

    for (const char* suffix : c.suffixes) {
        const auto called = ResultFiles(suffix);
        ASSERT_EQ(called.size(), 1u) << suffix;
        std::vector<std::filesystem::path> cabled;
        for (const auto& entry : std::filesystem::directory_iterator(cableFolder)) {
            if (entry.path().filename().string().starts_with(std::string("007") + suffix + "_"))
                cabled.push_back(entry.path());
        }
        ASSERT_EQ(cabled.size(), 1u) << suffix;
        EXPECT_EQ(MaskedMoments(ReadBytes(called[0])), MaskedMoments(ReadBytes(cabled[0])))
            << suffix;
    }
    const std::string log = LogFile();
    const std::string port = Modem().DevicePath();
    for (const std::string note :
         {" --- AT\r", " --- ATE0V1&D2+CBST=0,0,1\r", " --- ATD+79001234567\r",
          " --- CONNECT 9600\r", " --- +++\r", " --- ATH\r"}) {
        EXPECT_TRUE(Contains(log, port + note)) << note << "\n" << log;
    }
    EXPECT_TRUE(Contains(log, ToCp1251(", завершён\r"))) << log;
    ExpectCommandMode();
}

INSTANTIATE_TEST_SUITE_P(
    Starts, DialUpReadingTest,
    ::testing::Values(
        SameReading{"CurrentData", 0, {"_curr"}, "Чтение текущих данных завершено.", 2},
        SameReading{"AllArchives",
                    1,
                    {"_ae", "_h", "_d", "_m", "_c"},
                    "Чтение архива изменения параметров завершено.",
                    8}),
    [](const auto& c) { return std::string(c.param.name); });

// From the keyboard alone: the number field is out of the Tab order, reached by its label's
// Alt+Т, and Tab from it goes on to Start.
TEST_F(DialUpWindowTest, AltTeTabAndSpaceCallTheTypedNumber) {
    MainWindow& w = Window();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    ASSERT_EQ(QApplication::focusWidget(), w.serialNumberEdit);
    TypeKeys(QStringLiteral("7"));
    PressKey(Qt::Key_Tab);
    TypeKeys(QStringLiteral("2020"));
    PressKey(Qt::Key_Tab);
    TypeKeys(QString::fromStdString(Modem().DevicePath()));
    ASSERT_EQ(w.PortNameText(), Modem().DevicePath());
    PressLetter(QChar(u'Т'), Qt::AltModifier);
    ASSERT_EQ(QApplication::focusWidget(), w.dialNumberEdit);
    TypeKeys(QString::fromLatin1(kNumber));
    PressKey(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), w.startStopButton);
    PressKey(Qt::Key_Space);  // the call and the reading run inside the key's release
    Idle();
    Idle();

    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{});
    EXPECT_EQ(Panel(w, 2), "Чтение текущих данных завершено.");
    EXPECT_EQ(ResultFiles("_curr").size(), 1u);
    const sim::ModemRecord record = Modem().Record();
    EXPECT_EQ(record.dialled, std::vector<std::string>{kNumber});
    EXPECT_EQ(record.connects, 1);
    EXPECT_EQ(record.ends, std::vector<CallEnd>{CallEnd::Ath});
    EXPECT_GT(Modem().Meter().WakeUpsSeen(), 0);
    ExpectCommandMode();
}

// A number whose modem is in another call: the window says so in the words of the README's
// table, the meter hears nothing, and the modem is left in command mode.
TEST_F(DialUpWindowTest, ABusyNumberShowsWhyTheCallDidNotComeAbout) {
    sim::ModemConfig modem = QuickModem();
    modem.fault = sim::ModemFault::Busy;
    Modem(modem);
    MainWindow& w = Dialling(0);
    ClickStart(w);

    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text.toStdString(),
              "Нет связи со счётчиком через модем на порту " + Modem().DevicePath() +
                  ". Абонент занят (BUSY): повторите звонок позже. Номер: +79001234567.");
    EXPECT_EQ(Panel(w, 2), "Ошибка чтения текущих данных!");
    EXPECT_EQ(ResultFiles("_curr").size(), 1u);
    EXPECT_EQ(Modem().Meter().WakeUpsSeen(), 0);
    EXPECT_EQ(Modem().Record().calls, 1);
    EXPECT_EQ(Modem().Record().connects, 0);
    EXPECT_EQ(w.startStopButton->defaultAction(), w.startAction);
    ExpectCommandMode();
}

struct StopCase {
    const char* name;
    bool close;    // the window closed, else the Stop button clicked
    bool midCall;  // once records arrive, else while the modem dials
    CallEnd end;   // as the modem saw it
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class DialUpStopTest : public DialUpWindowTest, public ::testing::WithParamInterface<StopCase> {};

// Stop and closing the window give the call up: a dialling is broken off (any byte stops it,
// then ATH), a call is escaped and hung up; no message either way, and the modem takes
// commands again.
TEST_P(DialUpStopTest, GivesTheCallUpAndLeavesTheModemInCommandMode) {
    const StopCase& c = GetParam();
    sim::ModemConfig modem = QuickModem();
    if (!c.midCall) modem.callSetup = std::chrono::milliseconds(20000);
    sim::MeterConfig meter = MeterOverTheCall();
    meter.recordCounts = {48, 4, 3, 3};
    Modem(modem, meter);
    MainWindow& w = Dialling(1);
    QTest::mouseClick(w.wholeArchiveCheck, Qt::LeftButton);
    bool done = false;
    WhileReading([&] {
        const bool now = c.midCall ? w.ListingLines().size() >= 8 : Modem().Record().calls == 1;
        if (done || !now) return;
        done = true;
        if (c.close) {
            w.close();
        } else {
            ASSERT_EQ(w.startStopButton->defaultAction(), w.stopAction);
            QTest::mouseClick(w.startStopButton, Qt::LeftButton);
        }
    });
    ClickStart(w);

    ASSERT_TRUE(done);
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{});
    EXPECT_EQ(w.Context().Port, nullptr);
    const sim::ModemRecord record = Modem().Record();
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.connects, c.midCall ? 1 : 0);
    EXPECT_EQ(record.ends, std::vector<CallEnd>{c.end});
    EXPECT_EQ(Modem().Meter().WakeUpsSeen() > 0, c.midCall);
    EXPECT_EQ(ResultFiles("_h").size(), 1u);
    if (c.close) {
        EXPECT_TRUE(WaitUntil([&w] { return !w.isVisible(); }));
    }
    ExpectCommandMode();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DialUpStopTest,
    ::testing::Values(StopCase{"StopWhileDialling", false, false, CallEnd::Aborted},
                      StopCase{"CloseWhileDialling", true, false, CallEnd::Aborted},
                      StopCase{"StopMidCall", false, true, CallEnd::Ath},
                      StopCase{"CloseMidCall", true, true, CallEnd::Ath}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace trv4::test
