#include "E2eFixture.h"
#include "protocol/AccessCodeMask.h"
#include "protocol/Settings.h"

namespace trv4::test {
namespace {

const std::string kTypedCode = "54321";
const std::string kDerivedCode = "02027";  // serial 7 + year 2020

// A meter that takes neither the default nor the derived code: the input box is answered with
// the code it takes, once, and the code serves all four archives of the same Start.
TEST_F(E2eTest, TypedCodeIsAskedForOnceAndServesEveryArchiveOfTheStart) {
    sim::MeterConfig config = SmallMeter();
    config.acceptedCodes = {kTypedCode};
    config.recordCounts = {2, 1, 1, 1};
    Meter(config);
    inputAnswer = QString::fromStdString(kTypedCode);
    MainWindow& w = Prepared(1);
    QTest::mouseClick(w.allArchivesCheck, Qt::LeftButton);

    ClickStart(w);

    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].caption, U("ТРВ-4"));
    EXPECT_EQ(inputs[0].text, U("Введите код доступа Code1:"));
    const std::string d = DefaultAccessCode();
    const std::string v = kDerivedCode;
    const std::string t = kTypedCode;
    // Three tries of each rejected code; then the typed code first in every later archive.
    EXPECT_EQ(Meter().CodesSeen(), (std::vector<std::string>{d, d, d, v, v, v, t, t, t, t}));
    EXPECT_EQ(Meter().SignOnsSeen(), 5);
    for (const char* suffix : {"_h", "_ae", "_d", "_m", "_c"})
        EXPECT_EQ(ResultFiles(suffix).size(), 1u) << suffix;
    EXPECT_EQ(Panel(w, 2), "Чтение архива изменения параметров завершено.");

    // In the window's log list: after the derived code, the whole sign-on again, then the
    // typed code, masked.
    const auto items = LogListItems(w);
    const std::string port = Meter().DevicePath();
    const auto codeLine = [&](const std::string& code) {
        return " " + port + " <-- <SOH>W1<STX>3:170.0(" + MaskAccessCode(code) + ")<ETX>";
    };
    const auto next = [&](std::size_t from, const std::string& tail) {
        for (std::size_t i = from; i < items.size(); ++i) {
            if (items[i].ends_with(tail)) return i;
        }
        return items.size();
    };
    std::size_t derived = items.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].ends_with(codeLine(kDerivedCode))) derived = i;
    }
    ASSERT_LT(derived, items.size());
    const std::size_t wakeUp = next(derived, " " + port + " <-- 200x0...");
    const std::size_t signOn = next(wakeUp, " " + port + " <-- /?!<CR><LF>");
    const std::size_t option = next(signOn, " " + port + " <-- <ACK>061<CR><LF>");
    const std::size_t typed = next(option, codeLine(kTypedCode));
    EXPECT_LT(typed, items.size());
    EXPECT_EQ(next(derived, codeLine(kTypedCode)), typed);  // no typed code before the sign-on
    EXPECT_FALSE(Contains(LogFile(), "(" + kTypedCode + ")"));
}

}  // namespace
}  // namespace trv4::test
