#include <algorithm>

#include "ReadingTestSupport.h"
#include "common/Eventually.h"
#include "protocol/ProtocolBuffers.h"

namespace trv4::test {
namespace {

const std::array<std::string, 7> kEmptyValues{};

// Requests up to the first read command: the session as the meter saw it.
std::vector<std::string> SessionPart(const std::vector<std::string>& kinds) {
    const auto firstRead = std::find_if(kinds.begin(), kinds.end(),
                                        [](const std::string& k) { return k.starts_with("R1 "); });
    return {kinds.begin(), firstRead};
}

int ReadCommands(const std::vector<std::string>& kinds) {
    return static_cast<int>(std::count_if(
        kinds.begin(), kinds.end(), [](const std::string& k) { return k.starts_with("R1 "); }));
}

struct AccessCase {
    const char* name;
    std::vector<std::string> accepted;  // empty: the default code only
    std::optional<std::string> typed;   // the answer to the input box
    std::string error;                  // the message box; empty: the session opens
    int asks;
    std::vector<std::string> session;  // requests of the session, "<default>"/"<derived>" codes
};

void PrintTo(const AccessCase& c, std::ostream* os) {
    *os << c.name;
}

// Each code the meter rejects is written three times: step 4 runs with three tries.
const std::vector<std::string> kFirstPass = {"wake",         "signon",       "option",
                                             "W1 <default>", "W1 <default>", "W1 <default>",
                                             "W1 <derived>", "W1 <derived>", "W1 <derived>"};
std::vector<std::string> FirstPassThen(std::vector<std::string> more) {
    std::vector<std::string> all = kFirstPass;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

// The session with the placeholders for the default and derived codes filled in.
std::vector<std::string> WithCodes(const std::vector<std::string>& session,
                                   const std::string& derived) {
    std::vector<std::string> kinds;
    for (const auto& kind : session) {
        if (kind == "W1 <default>")
            kinds.push_back("W1 " + DefaultAccessCode());
        else if (kind == "W1 <derived>")
            kinds.push_back("W1 " + derived);
        else
            kinds.push_back(kind);
    }
    return kinds;
}

class AccessCodeTest : public ReadingTest, public ::testing::WithParamInterface<AccessCase> {};

// The three candidates, in order, and what each answer in the input box leads to.
TEST_P(AccessCodeTest, TriesDefaultDerivedThenTypedCode) {
    const AccessCase& c = GetParam();
    sim::MeterConfig config;
    for (const auto& code : c.accepted) {
        config.acceptedCodes.push_back(code == "<derived>" ? context.DerivedAccessCode : code);
    }
    auto& sim = StartMeter(config);
    window.typedCode = c.typed;
    window.values.fill("from before");
    std::size_t requestsAtAsk = 0;
    window.onAsk = [&] { requestsAtAsk = sim.Requests().size(); };

    procedures.ReadCurrentData();

    const auto expected = WithCodes(c.session, context.DerivedAccessCode);
    const auto kinds = Describe(sim.Requests());
    EXPECT_EQ(SessionPart(kinds), expected);
    EXPECT_EQ(window.asks, c.asks);
    EXPECT_EQ(context.Port, nullptr);
    EXPECT_EQ(window.actions, (std::vector<ReadAction>{ReadAction::Stop, ReadAction::Start}));

    if (c.error.empty()) {
        EXPECT_TRUE(window.errors.empty());
        EXPECT_EQ(ReadCommands(kinds), 7);
        EXPECT_EQ(window.panels[2], "Чтение текущих данных завершено.");
        return;
    }
    EXPECT_EQ(window.errors, std::vector<std::string>{c.error});
    EXPECT_EQ(ReadCommands(kinds), 0);
    EXPECT_EQ(window.panels[2], "Ошибка чтения текущих данных!");
    EXPECT_EQ(window.values, kEmptyValues);
    EXPECT_EQ(ResultBytes("_curr"), CurrentDataFile(kEmptyValues));
    if (c.asks == 1 && c.session.size() == kFirstPass.size()) {
        // Cancelled or malformed entry: nothing more went to the meter after the box.
        EXPECT_EQ(sim.Requests().size(), requestsAtAsk);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccessCodeTest,
    ::testing::Values(
        AccessCase{
            "DefaultAccepted", {}, "11111", "", 0, {"wake", "signon", "option", "W1 <default>"}},
        AccessCase{"DerivedAccepted",
                   {"<derived>"},
                   "11111",
                   "",
                   0,
                   {"wake", "signon", "option", "W1 <default>", "W1 <default>", "W1 <default>",
                    "W1 <derived>"}},
        // The whole sign-on runs again before the typed code is written.
        AccessCase{"TypedAccepted",
                   {"54321"},
                   "54321",
                   "",
                   1,
                   FirstPassThen({"wake", "signon", "option", "W1 54321"})},
        // Asked once only, however the typed code fares.
        AccessCase{"TypedRejected",
                   {"99999"},
                   "54321",
                   "Ошибка кода доступа Code1!",
                   1,
                   FirstPassThen({"wake", "signon", "option", "W1 54321", "W1 54321", "W1 54321"})},
        AccessCase{"Cancelled", {"99999"}, std::nullopt, "Отмена чтения данных!", 1, kFirstPass},
        AccessCase{"EmptyEntry", {"99999"}, "", "Отмена чтения данных!", 1, kFirstPass},
        AccessCase{
            "FourCharacters", {"99999"}, "1234", "Неверный код доступа Code1!", 1, kFirstPass},
        AccessCase{
            "SixCharacters", {"99999"}, "123456", "Неверный код доступа Code1!", 1, kFirstPass},
        AccessCase{"Letter", {"99999"}, "12a45", "Неверный код доступа Code1!", 1, kFirstPass},
        AccessCase{
            "CyrillicLetter", {"99999"}, "1234я", "Неверный код доступа Code1!", 1, kFirstPass}),
    [](const auto& p) { return std::string(p.param.name); });

// An entry that passes as an integer but cannot be masked for the log ends the reading with
// the conversion error; the code never reaches the meter or the log.
TEST_F(ReadingTest, SignedTypedCodeEndsWithConversionError) {
    auto& sim = StartMeter(AcceptingOnly("99999"));
    window.typedCode = "-1234";

    procedures.ReadCurrentData();

    ASSERT_EQ(window.errors.size(), 1u);
    EXPECT_FALSE(window.errors[0].empty());
    EXPECT_EQ(window.errors[0].find("1234"), std::string::npos);
    EXPECT_EQ(window.panels[2], "Ошибка чтения текущих данных!");
    EXPECT_EQ(SessionPart(Describe(sim.Requests())),
              WithCodes(FirstPassThen({"wake", "signon", "option"}), context.DerivedAccessCode));
    for (const auto& line : window.log.Lines()) EXPECT_EQ(line.find("-1234"), std::string::npos);
    EXPECT_EQ(ResultBytes("_curr"), CurrentDataFile(kEmptyValues));
}

// A later reader of the same Start sends the accepted typed code first and does not ask.
TEST_F(ReadingTest, TypedCodeCarriesOverToTheNextReader) {
    sim::MeterConfig config = AcceptingOnly("54321");
    config.recordCounts = {1, 1, 1, 1};
    auto& sim = StartMeter(config);
    window.typedCode = "54321";
    window.page = 1;

    procedures.ReadHourlyArchive();
    window.archiveIndex = 1;
    procedures.ReadArchive(1);

    EXPECT_EQ(window.asks, 1);
    EXPECT_TRUE(window.errors.empty());
    const std::string byDefault = DefaultAccessCode();
    const std::string derived = context.DerivedAccessCode;
    EXPECT_EQ(sim.CodesSeen(), (std::vector<std::string>{byDefault, byDefault, byDefault, derived,
                                                         derived, derived, "54321", "54321"}));
    EXPECT_EQ(window.panels[2], "Чтение месячного посуточного архива завершено.");
}

// Stop while the default code is being written: a rejected code like any other, so the box is
// still shown; whatever is typed, the reading then ends without a message.
TEST_F(ReadingTest, StopDuringTheCodeWriteStillAsksButShowsNoMessage) {
    auto& sim = StartMeter(AcceptingOnly("99999"));
    window.typedCode = "54321";
    onProcessMessages = [&] {
        const auto sent = window.log.SentLines();
        if (!sent.empty() && sent.back().find("\x01W1\x02") != std::string::npos)
            context.Exchange.StopRequested = true;
    };

    procedures.ReadCurrentData();

    EXPECT_EQ(window.asks, 1);
    EXPECT_TRUE(window.errors.empty());
    EXPECT_EQ(window.panels[2], "Ошибка чтения текущих данных!");
    // The reading may end before the meter's thread has taken in the code it was sent.
    Eventually([&] { return sim.Requests().size() >= 4; }, std::chrono::seconds(2));
    EXPECT_EQ(Describe(sim.Requests()),
              (std::vector<std::string>{"wake", "signon", "option", "W1 " + DefaultAccessCode()}));
}

// Stop while the meter does not answer the sign-on: the failure of that stage, without a
// message box.
TEST_F(ReadingTest, StopWhileSigningOnShowsNoMessage) {
    auto& sim = StartMeter();
    sim.InjectFault(FaultOn(sim::FaultKind::Silence, "/?!", 100));
    onProcessMessages = [&] {
        int signOns = 0;
        for (const auto& line : window.log.SentLines()) signOns += line.ends_with("/?!\r\n");
        if (signOns >= 2) context.Exchange.StopRequested = true;
    };

    procedures.ReadCurrentData();

    EXPECT_TRUE(window.errors.empty());
    EXPECT_EQ(window.panel2History,
              (std::vector<std::string>{"Выполняется чтение текущих данных...",
                                        "Чтение текущих данных прервано пользователем.",
                                        "Ошибка чтения текущих данных!"}));
    Eventually([&] { return sim.Requests().size() >= 6; }, std::chrono::seconds(2));
    EXPECT_EQ(Describe(sim.Requests()),
              (std::vector<std::string>{"wake", "signon", "break", "break", "wake", "signon"}));
    EXPECT_EQ(window.values, kEmptyValues);
    EXPECT_EQ(ResultBytes("_curr"), CurrentDataFile(kEmptyValues));
}

}  // namespace
}  // namespace trv4::test
