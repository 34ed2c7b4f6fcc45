#include <gtest/gtest.h>

#include "poll/list/AddressBlocks.h"

namespace trv4::poll {
namespace {

// Blocks as a list writes them, and which addresses each holds.
TEST(AddressBlocks, ParsesCidrBlocksAndTellsWhatTheyHold) {
    const struct {
        const char* block;  // nullptr below: refused
        // False marks a text that must be refused; its two lists stay empty, as the loop moves on
        // before reading them.
        bool parses;
        std::vector<const char*> holds;
        std::vector<const char*> holdsNot;
    } cases[] = {
        {"10.0.0.0/8", true, {"10.0.0.1", "10.255.255.255"}, {"11.0.0.0", "9.255.255.255"}},
        {"100.64.0.0/10", true, {"100.127.1.1"}, {"100.128.0.0", "100.63.255.255"}},
        {"172.16.0.0/12", true, {"172.31.0.1"}, {"172.32.0.1"}},
        {"192.168.1.7", true, {"192.168.1.7"}, {"192.168.1.8"}},
        {"192.168.1.7/32", true, {"192.168.1.7"}, {"192.168.1.6"}},
        {"0.0.0.0/0", true, {"1.2.3.4", "::ffff:8.8.8.8"}, {"::1", "2001:db8::1"}},
        {"::/0", true, {"::1", "2001:db8::1"}, {"1.2.3.4", "::ffff:1.2.3.4"}},
        {"fc00::/7", true, {"fd12:3456::1", "fc00::"}, {"fe00::1", "fbff::1"}},
        {"fe80::/10", true, {"fe80::1", "febf::1"}, {"fec0::1"}},
        {"2001:db8::/32", true, {"2001:db8:ffff::1", "2001:DB8::"}, {"2001:db9::"}},
        {"::1/128", true, {"::1", "0:0:0:0:0:0:0:1"}, {"::2", "127.0.0.1"}},
        {"1:2:3:4:5:6:7:8/128", true, {"1:2:3:4:5:6:7:8"}, {"1:2:3:4:5:6:7:9"}},
        {"::ffff:10.0.0.0/104", true, {"10.9.9.9", "::ffff:10.1.1.1"}, {"11.0.0.1"}},
        {"127.0.0.1/32", true, {"127.0.0.1", "::ffff:127.0.0.1"}, {"127.0.0.5"}},
        {"10.1.2.3/8", false, {}, {}},  // bits beyond the prefix
        {"10.0.0.0/33", false, {}, {}},
        {"10.0.0.0/", false, {}, {}},
        {"10.0.0/8", false, {}, {}},
        {"10.0.0.256", false, {}, {}},
        {"010.0.0.0/8", false, {}, {}},
        {"10.0.0.0/08", false, {}, {}},
        {"::/129", false, {}, {}},
        {"1::2::3", false, {}, {}},
        {"1:2:3:4:5:6:7:8:9", false, {}, {}},
        {"1:2:3:4:5:6:7::8", false, {}, {}},
        {"12345::", false, {}, {}},
        {":1::", false, {}, {}},
        {"fe80::1%eth0", false, {}, {}},
        {"::ffff:1.2.3.4/24", false, {}, {}},
        {"localhost", false, {}, {}},
        {"", false, {}, {}},
        {" 10.0.0.0/8", false, {}, {}},
    };
    for (const auto& c : cases) {
        const auto block = ParseAddressBlock(c.block);
        // Stops the test on a mismatch, so that below this line a block exists exactly when the
        // row expects one.
        ASSERT_EQ(block.has_value(), c.parses) << c.block;
        if (!block) continue;
        for (const char* address : c.holds) {
            const auto ip = ParseIpAddress(address);
            // Guards the dereference below, and keeps a mistyped address in the table from passing
            // for a matching result.
            ASSERT_TRUE(ip) << address;
            EXPECT_TRUE(BlockHolds(*block, *ip)) << c.block << " " << address;
        }
        for (const char* address : c.holdsNot) {
            const auto ip = ParseIpAddress(address);
            ASSERT_TRUE(ip) << address;
            EXPECT_FALSE(BlockHolds(*block, *ip)) << c.block << " " << address;
        }
    }
}

// Without listen_allow: this machine, private and link-local networks, nothing public.
TEST(AddressBlocks, TheDefaultLetsInOnlyLocalAddresses) {
    // One or more addresses for each kind of local network, including a private IPv4 address in
    // mapped form, which must be judged by its IPv4 part.
    for (const char* address :
         {"127.0.0.1", "127.0.0.5", "10.1.2.3", "172.20.0.1", "192.168.0.9", "100.100.1.1",
          "169.254.1.1", "::1", "fd00::5", "fe80::7", "::ffff:192.168.1.1"})
        EXPECT_TRUE(AnyBlockHolds(LocalAddressBlocks(), *ParseIpAddress(address))) << address;
    for (const char* address :
         {"8.8.8.8", "172.32.0.1", "100.128.0.1", "2001:db8::1", "::ffff:8.8.8.8", "::", "0.0.0.0"})
        EXPECT_FALSE(AnyBlockHolds(LocalAddressBlocks(), *ParseIpAddress(address))) << address;
}

}  // namespace
}  // namespace trv4::poll
