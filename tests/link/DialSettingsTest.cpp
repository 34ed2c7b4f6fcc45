// What a modem is given: numbers to dial, init strings, and whether an init string lets a DTR
// drop end the call.

#include <gtest/gtest.h>

#include "link/DialSettings.h"

namespace trv4 {
namespace {

TEST(DialSettings, InitSetsDtrHangUpByItsLastAmpersandD) {
    const std::pair<const char*, bool> cases[] = {
        {"ATE0V1&D2+CBST=0,0,1", true},
        {"at&d2", true},
        {"AT &D 2", true},  // modems pass over spaces
        {"AT&D02", true},
        {"AT&D0&D2", true},
        {"AT&D2&D0", false},  // the last one holds
        {"AT&D1", false},     // DTR drop: command mode, the call stays
        {"AT&D", false},
        {"AT&D21", false},
        {"ATE0V1+CBST=0,0,1", false},
    };
    for (const auto& [init, sets] : cases) EXPECT_EQ(InitSetsDtrHangUp(init), sets) << init;
}

TEST(DialSettings, ANumberIsWhatAtdTakesAndNothingMore) {
    for (const char* good : {"+79001234567", "89001234567", "*99#", "8,,495123", "1"})
        EXPECT_TRUE(IsDialNumber(good)) << good;
    for (const char* bad : {"", "+", "7+900", "123;ATH", "12 34", "+7900\r", "ABC",
                            "12345678901234567890123456789012345678901"})
        EXPECT_FALSE(IsDialNumber(bad)) << bad;
}

}  // namespace
}  // namespace trv4
