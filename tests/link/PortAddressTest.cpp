// Network port names: what is taken as an address, and what is turned away with a reason.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "link/net/PortAddress.h"

namespace trv4 {
namespace {

// An allowance of nullopt means the name gave none, which is kept apart from a given 0. The output
// operator lets gtest show the name in its messages instead of the bytes of the struct.
struct GoodName {
    const char* name;
    NetworkProtocol protocol;
    const char* host;
    std::uint16_t port;
    std::optional<std::int32_t> allowanceMs = std::nullopt;
    friend std::ostream& operator<<(std::ostream& out, const GoodName& c) { return out << c.name; }
};

class GoodNetworkName : public ::testing::TestWithParam<GoodName> {};

TEST_P(GoodNetworkName, Parses) {
    const GoodName& c = GetParam();
    EXPECT_TRUE(IsNetworkPortName(c.name));
    std::string error;
    const auto address = ParseNetworkAddress(c.name, error);
    // Stops here on a failed parse, since the lines below read through the optional.
    ASSERT_TRUE(address) << error;
    EXPECT_EQ(address->Protocol, c.protocol);
    EXPECT_EQ(address->Host, c.host);
    EXPECT_EQ(address->Port, c.port);
    EXPECT_EQ(address->ReplyAllowanceMs, c.allowanceMs);
}

// The limits themselves are valid: ports 1 and 65535, allowances 0 and 60000. The scheme is taken
// in either case, while the host keeps its own. An IPv6 host loses its brackets but keeps its
// zone, so [fe80::1%eth0] gives fe80::1%eth0.
INSTANTIATE_TEST_SUITE_P(
    Names, GoodNetworkName,
    ::testing::Values(
        GoodName{"tcp://192.168.1.20:4001", NetworkProtocol::Raw, "192.168.1.20", 4001},
        GoodName{"rfc2217://gprs-modem.local:1", NetworkProtocol::Rfc2217, "gprs-modem.local", 1},
        GoodName{"TCP://Host_1:65535", NetworkProtocol::Raw, "Host_1", 65535},
        GoodName{"tcp://[::1]:4001", NetworkProtocol::Raw, "::1", 4001},
        GoodName{"rfc2217://[fe80::1%eth0]:23", NetworkProtocol::Rfc2217, "fe80::1%eth0", 23},
        GoodName{"tcp://[::ffff:10.0.0.1]:7", NetworkProtocol::Raw, "::ffff:10.0.0.1", 7},
        // A slow link's reply allowance, written with the address it belongs to.
        GoodName{"tcp://10.0.0.5:4001?allowance=1500", NetworkProtocol::Raw, "10.0.0.5", 4001,
                 1500},
        GoodName{"rfc2217://[::1]:23?allowance=0", NetworkProtocol::Rfc2217, "::1", 23, 0},
        GoodName{"tcp://m:1?allowance=60000", NetworkProtocol::Raw, "m", 1, 60000}));

struct BadName {
    const char* name;
    const char* reason;  // a part of the error text
    friend std::ostream& operator<<(std::ostream& out, const BadName& c) { return out << c.name; }
};

class BadNetworkName : public ::testing::TestWithParam<BadName> {};

TEST_P(BadNetworkName, IsRefusedWithItsReason) {
    std::string error;
    EXPECT_FALSE(ParseNetworkAddress(GetParam().name, error));
    // Looks for a part of the message, so its wording can change around the part that tells the
    // user what is wrong.
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

// Several cases lie one step past a limit: ports 0 and 65536, allowance 60001. With a good
// allowance but no port, the port is what gets reported. An IPv6 address without brackets is
// refused because its own colons cannot be told from the one before the port.
INSTANTIATE_TEST_SUITE_P(
    Names, BadNetworkName,
    ::testing::Values(
        BadName{"tcp://host:1?allowance=60001", "60000"},
        BadName{"tcp://host:1?allowance=", "allowance=MS"},
        BadName{"tcp://host:1?allowance=-5", "allowance=MS"},
        BadName{"tcp://host:1?timeout=5", "allowance=MS"},
        BadName{"tcp://host?allowance=5", "no port"}, BadName{"tcp://host", "no port number"},
        BadName{"tcp://host:", "no port"}, BadName{"tcp://:4001", "no host"},
        BadName{"tcp://host:0", "1 to 65535"}, BadName{"tcp://host:65536", "1 to 65535"},
        BadName{"tcp://host:40x1", "1 to 65535"}, BadName{"tcp://host:4001/", "1 to 65535"},
        BadName{"tcp://::1:4001", "in brackets"}, BadName{"tcp://[::1:4001", "closing bracket"},
        BadName{"tcp://[host]:4001", "not an IPv6"}, BadName{"tcp://bad host:4001", "character"},
        BadName{"udp://host:4001", "not a network address"}));

TEST(NetworkPortName, SerialDevicesAreNotNetworkNames) {
    for (const char* name : {"/dev/ttyUSB0", "COM3", "tcp:/host:1", "/dev/serial/by-id/tcp://x:1"})
        EXPECT_FALSE(IsNetworkPortName(name)) << name;
}

}  // namespace
}  // namespace trv4
