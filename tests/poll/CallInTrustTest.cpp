#include <gtest/gtest.h>

#include "poll/callin/CallInTrust.h"

namespace trv4::poll {
namespace {

// Anyone may send a meter's identifier: only its address block or a certificate of the
// utility's CA earns the list's access code, and only its block or its own bound certificate
// may close the connection that is open.
TEST(CallInTrust, TheCodeAndThePlaceGoOnlyToWhatTheCallerHasShown) {
    const struct {
        const char* name;
        CallInTrust trust;
        bool mayReplace;
        bool getsCode;
    } cases[] = {
        {"nothing but its identifier", {}, false, false},
        {"from its meter's call_in_allow", {true, false, false}, true, true},
        {"a client certificate of the CA", {false, true, false}, false, true},
        {"its meter's own certificate", {false, true, true}, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MayReplaceOpenConnection(c.trust), c.mayReplace) << c.name;
        EXPECT_EQ(AccessCodeWithheld(c.trust).empty(), c.getsCode) << c.name;
    }
}

}  // namespace
}  // namespace trv4::poll
