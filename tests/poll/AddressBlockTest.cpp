/*
 * Checks AddressBlock with tables of texts: which addresses a parsed block contains, and which
 * texts Parse refuses. Addresses go in as text, so unreadable ones are covered as well. IPv4 and
 * IPv6 meet in the mapped form ::ffff:a.b.c.d, which makes ::/0 contain IPv4 addresses here,
 * unlike the blocks of ParseAddressBlock.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "poll/AddressBlock.h"

namespace trv4::poll {
namespace {

TEST(AddressBlock, TellsWhichAddressesLieInABlock) {
    const struct {
        const char* block;
        const char* address;
        // Also false for text that is no address: Contains must answer, not fail.
        bool inside;
    } cases[] = {
        {"10.0.0.0/24", "10.0.0.0", true},
        {"10.0.0.0/24", "10.0.0.255", true},
        {"10.0.0.0/24", "10.0.1.0", false},
        {"10.0.0.0/24", "9.255.255.255", false},
        {"10.0.0.0/24", "::ffff:10.0.0.5", true},  // an IPv6 socket's view of an IPv4 peer
        {"10.0.0.0/24", "::ffff:a00:5", true},
        {"10.0.0.0/24", "::10.0.0.5", false},  // IPv4-compatible, not mapped
        {"10.0.0.0/24", "fd00::5", false},
        {"127.0.0.2", "127.0.0.2", true},
        {"127.0.0.2", "127.0.0.3", false},
        {"127.0.0.2/32", "127.0.0.2", true},
        {"10.64.0.0/10", "10.127.255.255", true},
        {"10.64.0.0/10", "10.128.0.0", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "2001:db8::1", false},
        {"::/0", "2001:db8::1", true},
        {"::/0", "1.2.3.4", true},  // as ::ffff:1.2.3.4
        {"fd00::/8", "fdff:1::2", true},
        {"fd00::/8", "fe80::1", false},
        {"2001:db8::/127", "2001:db8::1", true},
        {"2001:db8::/127", "2001:db8::2", false},
        {"::1", "::1", true},
        {"::1", "::2", false},
        {"::ffff:10.0.0.0/120", "10.0.0.77", true},
        {"2001:DB8::/32", "2001:db8:ffff::", true},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", true},
        {"1:2:3:4:5:6:7:0/112", "1:2:3:4:5:6:7:ffff", true},
        {"10.0.0.0/24", "not an address", false},
        {"10.0.0.0/24", "", false},
    };
    for (const auto& c : cases) {
        const std::optional<AddressBlock> block = AddressBlock::Parse(c.block);
        // Ends the test when a block does not parse, since the next line dereferences it.
        ASSERT_TRUE(block) << c.block;
        EXPECT_EQ(block->Contains(std::string(c.address)), c.inside) << c.block << " " << c.address;
    }
}

TEST(AddressBlock, RefusesWhatIsNotABlock) {
    for (const char* text : {"",
                             "10.0.0",
                             "10.0.0.0.0",
                             "10.0.0.256",
                             "10.0.0.0/33",
                             "10.0.0.0/",
                             "10.0.0.0/-1",
                             "10.0.0.1/24",
                             "010.0.0.0",
                             "10.0.0.0/08",
                             "10..0.0",
                             "host.example",
                             "10.0.0.0/24 ",
                             " 10.0.0.0",
                             "::1/129",
                             "1::2::3",
                             ":1::",
                             "1:2:3:4:5:6:7:8:9",
                             "1:2:3:4:5:6:7",
                             "1:2:3:4:5:6:7:8::",
                             "12345::",
                             "g::1",
                             "fd00::1/8",
                             "::ffff:1.2.3",
                             "1.2.3.4::",
                             "10.0.0.0/24/8"})
        EXPECT_FALSE(AddressBlock::Parse(text)) << text;
}

}  // namespace
}  // namespace trv4::poll
