#include <QKeyEvent>

#include "E2eFixture.h"
#include "protocol/AccessCodeMask.h"
#include "protocol/Settings.h"

namespace trv4::test {
namespace {

// In the order of the tab's rows and of the file's lines. kValues uses the same index, so the two
// arrays must be reordered together.
const char* const kCaptions[7] = {
    "Дата и время:",       "Версия ПО:", "Текущее давление, кПа:", "Текущая температура, °С:",
    "Текущий расход, м3:", "Объём, м3:", "Приведенный объём, м3:"};

// What the meter answers and what each row of the tab must then show.
struct MeterValue {
    const char* address;
    // One entry for each bracketed part of the reply: the three fields of 2:173.0 go out as
    // (1)(m3)(0012345.678).
    std::vector<std::string> fields;
    const char* shown;
};
const MeterValue kValues[7] = {
    {"1:400.0", {"2026-12-15,13:45:07"}, "2026-12-15,13:45:07"},
    {"2:190.0", {"1.27"}, "1.27"},
    {"2:177.0", {"101.35"}, "101.35"},
    {"2:178.0", {"-3.20"}, "-3.20"},
    {"2:179.0", {"12.50"}, "12.50"},
    {"2:173.0", {"1", "m3", "0012345.678"}, "0012345.678"},  // the third field
    {"2:17A.0", {"0013579.024"}, "0013579.024"},
};

// The twelve lines of the current-data file for these values.
std::vector<std::string> CurrentFileLines(const std::vector<std::string>& values,
                                          const std::string& dateLine) {
    // Three heading lines, seven value lines, an empty line and the date line make the twelve.
    std::vector<std::string> lines = {"Счётчик ТРВ4, №007.", "Текущие данные.", ""};
    for (int row = 0; row < 7; ++row) {
        const std::string caption = kCaptions[row];
        // Padded to 24 characters, not bytes: convert, pad, and convert back for the table.
        const std::size_t chars = QString::fromStdString(caption).size();
        // "Версия ПО:" has 10 characters (18 bytes in UTF-8), so 14 spaces go before it; the
        // temperature caption fills all 24 and gets none. The min keeps the unsigned subtraction
        // from wrapping round should a caption be longer than 24.
        lines.push_back(std::string(24 - std::min<std::size_t>(24, chars), ' ') + caption + " " +
                        values[static_cast<std::size_t>(row)]);
    }
    lines.push_back("");
    lines.push_back(dateLine);
    return lines;
}

std::vector<std::string> Shown() {
    std::vector<std::string> shown;
    for (const auto& value : kValues) shown.push_back(value.shown);
    return shown;
}

class CurrentDataE2eTest : public E2eTest {
protected:
    // The first call of Meter() creates the simulated meter with the small configuration, and
    // later calls return that same one, so the values are in place before the window reads.
    void SetUp() override {
        E2eTest::SetUp();
        for (const auto& value : kValues) Meter().SetValue(value.address, value.fields);
    }
};

TEST_F(CurrentDataE2eTest, ValuesReachTheLabelsTheFileAndTheLog) {
    MainWindow& w = Prepared(0);
    bool stopShownWhileReading = false;
    // ClickStart returns only after the reading has ended, when the button is back to Start, so
    // the Stop action can be seen only from this callback.
    WhileReading([&] {
        if (w.Reading() && w.startStopButton->defaultAction() == w.stopAction)
            stopShownWhileReading = true;
    });

    ClickStart(w);

    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(stopShownWhileReading);
    for (int row = 0; row < 7; ++row) {
        SCOPED_TRACE(kCaptions[row]);
        EXPECT_EQ(w.captionLabels[row]->text(), U(kCaptions[row]));
        EXPECT_EQ(w.valueLabels[row]->text().toStdString(), kValues[row].shown);
    }
    EXPECT_EQ(Panel(w, 2), "Чтение текущих данных завершено.");
    EXPECT_EQ(w.startStopButton->defaultAction(), w.startAction);
    EXPECT_EQ(w.startStopButton->text(), U("Старт"));
    // Only the Start action: a second one would give the button a menu arrow.
    EXPECT_EQ(w.startStopButton->actions().size(), 1);
    EXPECT_EQ(w.AppTitle(), "TRV4_Monitor");
    EXPECT_FALSE(w.elapsedTimer->isActive());
    EXPECT_FALSE(w.Context().Port);

    const auto files = ResultFiles("_curr");
    ASSERT_EQ(files.size(), 1u);
    // The expected date comes from the file's own name: one ending in _261215_134507.txt must
    // close with 15.12.2026 13:45:07. This allows a byte-for-byte comparison without knowing when
    // the test ran.
    EXPECT_EQ(ReadBytes(files[0]),
              ResultFileBytes(CurrentFileLines(Shown(), ReadingDateLine(files[0]))));

    // The exchange log: one CR-ended line per request and reply, the code only masked.
    const std::string log = LogFile();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.find('\n'), std::string::npos);
    EXPECT_EQ(log.back(), '\r');
    const auto lines = Split(log, '\r');
    static const std::regex stamped(R"(\d\d:\d\d:\d{4} \d\d:\d\d:\d\d\.\d{3} .+)");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    const std::string port = Meter().DevicePath();
    // Gives the index of the first line containing the part, or the number of lines when there is
    // none.
    const auto find = [&](const std::string& part) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return Contains(l, part); }) -
               lines.begin();
    };
    const auto wakeUp = find(" " + port + " <-- 200x0...");
    const auto signOn = find(" " + port + " <-- /?!<CR><LF>");
    const auto identification = find(" " + port + " --> /Els6EK260<CR><LF>");
    const auto code = find(" " + port + " <-- <SOH>W1<STX>3:170.0(" +
                           MaskAccessCode(DefaultAccessCode()) + ")<ETX>");
    const auto volume = find(" " + port + " --> <STX>2:173.0(1)(m3)(0012345.678)<ETX>");
    const auto n = static_cast<long>(lines.size());
    EXPECT_LT(wakeUp, signOn);
    EXPECT_LT(signOn, identification);
    EXPECT_LT(identification, code);
    EXPECT_LT(code, volume);
    // The indexes above rise strictly, so the last one being inside the log proves that all five
    // lines were found. It must hold before the log is indexed by one of them.
    ASSERT_LT(volume, n);
    EXPECT_TRUE(lines[static_cast<std::size_t>(code)].ends_with(")<ETX>"));  // no BCC shown
    EXPECT_FALSE(Contains(log, "3:170.0(" + DefaultAccessCode() + ")"));
    // The list in the status bar holds the same lines, without the date.
    const auto items = LogListItems(w);
    ASSERT_EQ(items.size(), lines.size());
    // The date "dd:mm:yyyy" and the space after it are 11 characters.
    EXPECT_EQ(items.back(), lines.back().substr(11));
}

// A value whose reply has a wrong block check is shown as it came, for the person to judge,
// unless the settings have the check verified: then it is asked again.
TEST_F(CurrentDataE2eTest, AWrongBlockCheckIsShownUnlessTheSettingsVerifyIt) {
    struct Case {
        BlockCheckRule rule;
        const char* shown;
    };
    const BlockCheckRule saved = BlockCheckSetting();
    MainWindow& w = Prepared(0);
    for (const Case& c :
         {Case{BlockCheckRule::Unverified, "555.555"}, Case{BlockCheckRule::Verified, "101.35"}}) {
        SCOPED_TRACE(c.shown);
        OverrideBlockCheck(c.rule);
        std::string spoilt = sim::DataReply("2:177.0(555.555)");
        spoilt.back() = static_cast<char>(spoilt.back() ^ 0x5A);
        Meter().SetReply("2:177.0", spoilt, 1);
        ClickStart(w);
        EXPECT_EQ(w.valueLabels[2]->text().toStdString(), c.shown);
        EXPECT_EQ(w.valueLabels[3]->text().toStdString(), "-3.20");
    }
    OverrideBlockCheck(saved);
}

TEST_F(CurrentDataE2eTest, CtrlLDuringTheReadingShowsTheLogListAndTheReadingGoesOn) {
    MainWindow& w = Prepared(0);
    int itemsWhenShown = -1;
    WhileReading([&] {
        // The second row being filled shows that the reading is under way, and the negative start
        // value lets the key be pressed only once.
        if (itemsWhenShown < 0 && !w.valueLabels[1]->text().isEmpty()) {
            QTest::keyClick(&w, Qt::Key_L, Qt::ControlModifier);
            itemsWhenShown = w.exchangeLogCombo->count();
        }
    });

    ClickStart(w);

    ASSERT_GE(itemsWhenShown, 0) << "the reading never reached the second row";
    EXPECT_TRUE(w.exchangeLogCombo->isVisible());
    EXPECT_GT(w.exchangeLogCombo->count(), itemsWhenShown);  // lines kept coming
    // The newest line stays selected as lines are added.
    EXPECT_EQ(w.exchangeLogCombo->currentIndex(), w.exchangeLogCombo->count() - 1);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(Panel(w, 2), "Чтение текущих данных завершено.");
    for (int row = 0; row < 7; ++row)
        EXPECT_EQ(w.valueLabels[row]->text().toStdString(), kValues[row].shown);
    EXPECT_EQ(w.serialNumberEdit->text(), "7");  // the short cut typed nothing
}

// A port that cannot be opened: nothing is sent, the failure shows at once, the file is still
// written and Start is back.
struct UnopenableCase {
    const char* name;
    int page;
    const char* suffix;
    const char* panel2;
};

void PrintTo(const UnopenableCase& c, std::ostream* os) {
    *os << c.name;
}

class UnopenablePortE2eTest : public E2eTest,
                              public ::testing::WithParamInterface<UnopenableCase> {};

TEST_P(UnopenablePortE2eTest, FailsAtOnceAndStillWritesTheFile) {
    const UnopenableCase& c = GetParam();
    // A name inside the test's own folder where no device exists, so opening it gives the "No such
    // file or directory" quoted below.
    const std::string port = (Folder() / "no-such-tty").string();
    MainWindow& w = Prepared(c.page, port);
    // Matters for the archive page only, where it leads to the "Все записи архива." line in the
    // file.
    w.wholeArchiveCheck->setChecked(true);

    ClickStart(w);

    // The port, the system's reason and what to do, instead of the silent meter's text.
    const std::string text = "Не удалось открыть порт " + port +
                             ": No such file or directory. Такого устройства нет: проверьте, "
                             "подключён ли адаптер и верно ли указано имя порта.";
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].caption, U("TRV4_Monitor"));
    EXPECT_EQ(errors[0].text.toStdString(), text);
    EXPECT_EQ(Panel(w, 2), c.panel2);
    EXPECT_EQ(w.exchangeLogCombo->count(), 0);  // not one request went out
    EXPECT_EQ(w.startStopButton->defaultAction(), w.startAction);
    EXPECT_FALSE(w.elapsedTimer->isActive());
    const auto files = ResultFiles(c.suffix);
    ASSERT_EQ(files.size(), 1u);
    const std::string dateLine = ReadingDateLine(files[0]);
    if (c.page == 0) {
        // Seven empty values: each caption line is still written and ends with the space after the
        // caption.
        EXPECT_EQ(ReadBytes(files[0]),
                  ResultFileBytes(CurrentFileLines(std::vector<std::string>(7), dateLine)));
    } else {
        // With no record received, the date line directly follows the heading, without column
        // names or units.
        EXPECT_EQ(ReadBytes(files[0]),
                  ResultFileBytes({"Счётчик ТРВ4, №007.", "Месячный почасовой архив.",
                                   "Все записи архива.", dateLine}));
        // The failure line follows in the window only.
        const auto memo = MemoLinesShown(w);
        ASSERT_FALSE(memo.empty());
        EXPECT_TRUE(memo.back().starts_with(text + " (")) << memo.back();
        // The hourly archive's second file, _ae, is written even though the reading failed.
        EXPECT_EQ(ResultFiles("_ae").size(), 1u);
    }
}

// The page number also picks the expected file contents in the test body, so a case for another
// page needs its own branch there.
INSTANTIATE_TEST_SUITE_P(
    Pages, UnopenablePortE2eTest,
    ::testing::Values(UnopenableCase{"CurrentData", 0, "_curr", "Ошибка чтения текущих данных!"},
                      UnopenableCase{"HourlyArchive", 1, "_h",
                                     "Ошибка чтения месячного почасового архива!"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace trv4::test
