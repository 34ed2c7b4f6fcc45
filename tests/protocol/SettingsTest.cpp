/*
 * Checks how protocol settings are read from text and how they are overridden at run time.
 * Malformed or missing text gives a fallback instead of an error. The overrides outlive the call
 * that makes them, so the last test saves the current values first and puts them back at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/Settings.h"

namespace trv4 {
namespace {

TEST(SettingsTest, EnvironmentValueMustBeExactlyTheDigits) {
    struct Case {
        const char* value;
        std::size_t digits;
        std::string result;
    };
    // The whole value has to match: "123456" with 5 digits gives "def" instead of being cut to
    // "12345", and blanks are not trimmed. The last row holds full-width digits, which are not
    // ASCII.
    const std::vector<Case> cases{
        {nullptr, 5, "def"},      {"12345", 5, "12345"},     {"00000", 5, "00000"},
        {"1234", 5, "def"},       {"123456", 5, "def"},      {"12a45", 5, "def"},
        {" 12345", 5, "def"},     {"12345 ", 5, "def"},      {"", 5, "def"},
        {"-1234", 5, "def"},      {"7654321", 7, "7654321"}, {"765432", 7, "def"},
        {"１２３４５", 5, "def"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(DigitsSettingOr(c.value, c.digits, "def"), c.result);
    }
}

TEST(SettingsTest, ReplyEndIsSilenceOnlyWhenAskedForExactly) {
    EXPECT_EQ(ReplyEndSettingOf(nullptr), ReplyEndRule::Frame);
    EXPECT_EQ(ReplyEndSettingOf("frame"), ReplyEndRule::Frame);
    EXPECT_EQ(ReplyEndSettingOf("silence"), ReplyEndRule::Silence);
    for (const char* malformed : {"", "Silence", "silence ", "sil", "0", "frames"}) {
        EXPECT_EQ(ReplyEndSettingOf(malformed), ReplyEndRule::Frame) << '"' << malformed << '"';
    }
}

TEST(SettingsTest, DefaultsAreWellFormedAndOverridable) {
    const std::string code = DefaultAccessCode();
    const std::string operand = ExpectedP0Operand();
    // With an empty fallback, a malformed default such as "1234" would come back as "" and fail
    // the comparison.
    EXPECT_EQ(DigitsSettingOr(code.c_str(), 5, ""), code);
    EXPECT_EQ(DigitsSettingOr(operand.c_str(), 7, ""), operand);

    OverrideProtocolSettings("11111", "2222222");
    EXPECT_EQ(DefaultAccessCode(), "11111");
    EXPECT_EQ(ExpectedP0Operand(), "2222222");
    OverrideProtocolSettings(code, operand);
    EXPECT_EQ(DefaultAccessCode(), code);

    const ReplyEndRule rule = ReplyEndSetting();
    OverrideReplyEnd(ReplyEndRule::Silence);
    EXPECT_EQ(ReplyEndSetting(), ReplyEndRule::Silence);
    EXPECT_EQ(DefaultAccessCode(), code) << "the other settings stay";
    OverrideReplyEnd(rule);
}

}  // namespace
}  // namespace trv4
