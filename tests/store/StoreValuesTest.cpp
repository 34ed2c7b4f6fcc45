/*
 * The tests pin the conversions between values and stored text: which meter fields count as
 * numbers, how a record's time key is taken from its fields, and which text stands for each enum
 * value. None of them needs a database. The enum tables go through one template,
 * ExpectStoredTexts, which checks both directions and a few near misses.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "store/CallInStatus.h"
#include "store/FieldNumber.h"
#include "store/MeterReading.h"

namespace trv4 {
namespace {

TEST(StoreValues, FieldsThatAreNumbersAndFieldsThatAreNot) {
    // The whole field has to be a plain decimal: an optional sign, digits and at most one point,
    // with at least one digit. Forms that the C library's strtod would take, such as "1e5", "inf",
    // "0x10" or a leading blank, must give no number.
    const struct {
        const char* text;
        std::optional<double> number;
    } cases[] = {
        {"12.5", 12.5},
        {"-3", -3.0},
        {"+7", 7.0},
        {"0012", 12.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"00", 0.0},
        {"", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"1e5", std::nullopt},
        {"inf", std::nullopt},
        {" 1", std::nullopt},
        {"1,5", std::nullopt},
        {"ERROR", std::nullopt},
        {"2026-12-15,13:00:00", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(NumberOfField(c.text), c.number) << c.text;
}

TEST(StoreValues, RecordTimeKeyIsTheDateFieldWithABlank) {
    // The date's position depends on the archive: field 6 for archives 0 and 1, field 4 for
    // archive 3. The comma in it becomes a blank, so the keys sort as text in time order.
    const std::vector<std::string> hourly{"1", "2", "3", "4", "5", "6", "2026-12-15,13:00:00"};
    EXPECT_EQ(RecordTimeKey(hourly, 0), "2026-12-15 13:00:00");
    EXPECT_EQ(RecordTimeKey(hourly, 1), "2026-12-15 13:00:00");
    const std::vector<std::string> changes{"1", "6:310.0", "1", "2", "2026-12-15,11:22:33"};
    EXPECT_EQ(RecordTimeKey(changes, 3), "2026-12-15 11:22:33");
    // Text of another form is kept as it came, so the record still has one key.
    const std::vector<std::string> odd{"1", "2", "3", "4", "5", "6", "15.12.2026 13:00"};
    EXPECT_EQ(RecordTimeKey(odd, 0), "15.12.2026 13:00");
    // A record too short to have the date field gives an empty key instead of reading past the
    // end.
    EXPECT_EQ(RecordTimeKey({"1", "2"}, 0), "");
}

// The stored texts are the stores' interface (dashboards, the console, other tools read
// them): each set's texts pinned here, one way and back, and nothing else taken for one.
template <typename Table>
void ExpectStoredTexts(const Table& table,
                       const std::vector<std::pair<TableValue<Table>, const char*>>& texts) {
    // Without the size check, a value added to a table but not to the lists below would pass
    // unnoticed.
    EXPECT_EQ(table.size(), texts.size()) << "a value without its text pinned here";
    for (const auto& [value, text] : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(StoredTextOf(table, value), text);
        EXPECT_EQ(ValueOfStored(table, text), value);
    }
    // Near misses: empty, a word from no table, a capital letter, a trailing blank, and
    // underscores for hyphens. The lookup must be exact and report an unknown text as no value,
    // not as some default.
    for (const char* none : {"", "done", "Completed", "completed ", "port_not_opened"})
        EXPECT_FALSE(ValueOfStored(table, none)) << none;
}

TEST(StoreValues, EachClosedSetKeepsItsTexts) {
    // Rows already stored hold these texts, so rewording one would make old rows unreadable. The
    // same word may occur in several tables: "incomplete" is both a run result and an archive
    // result, and each table is looked up on its own.
    ExpectStoredTexts(kRunResults, {{RunResult::Completed, "completed"},
                                    {RunResult::Failed, "failed"},
                                    {RunResult::Stopped, "stopped"},
                                    {RunResult::PortNotOpened, "port-not-opened"},
                                    {RunResult::Incomplete, "incomplete"},
                                    {RunResult::CallFailed, "call-failed"}});
    ExpectStoredTexts(kArchiveResults, {{ArchiveResult::Completed, "completed"},
                                        {ArchiveResult::Incomplete, "incomplete"},
                                        {ArchiveResult::Failed, "failed"},
                                        {ArchiveResult::Stopped, "stopped"}});
    ExpectStoredTexts(kCallOutcomes, {{CallOutcome::Connected, "connected"},
                                      {CallOutcome::Busy, "busy"},
                                      {CallOutcome::NoAnswer, "no-answer"},
                                      {CallOutcome::NoCarrier, "no-carrier"},
                                      {CallOutcome::NoDialtone, "no-dialtone"},
                                      {CallOutcome::Error, "error"},
                                      {CallOutcome::CmeError, "cme-error"},
                                      {CallOutcome::InitRefused, "init-refused"},
                                      {CallOutcome::ModemSilent, "modem-silent"},
                                      {CallOutcome::NoConnectInTime, "no-connect-in-time"},
                                      {CallOutcome::CarrierLost, "carrier-lost"},
                                      {CallOutcome::Abandoned, "abandoned"}});
    ExpectStoredTexts(kCallInStates, {{CallInState::Disconnected, "disconnected"},
                                      {CallInState::Waiting, "waiting"},
                                      {CallInState::Reading, "reading"},
                                      {CallInState::Idle, "idle"}});
    ExpectStoredTexts(kStrangerKinds, {{StrangerKind::Unknown, "unknown"},
                                       {StrangerKind::Silent, "silent"},
                                       {StrangerKind::Garbage, "garbage"},
                                       {StrangerKind::OverCap, "over-cap"},
                                       {StrangerKind::OutsideAllow, "outside-allow"},
                                       {StrangerKind::NotAllowed, "not-allowed"},
                                       {StrangerKind::TlsRefused, "tls-refused"},
                                       {StrangerKind::ProxyRefused, "proxy-refused"}});
}

}  // namespace
}  // namespace trv4
