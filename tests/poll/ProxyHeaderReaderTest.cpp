/*
 * Feeds PROXY protocol headers, text (version 1) and binary (version 2), to ProxyHeaderReader and
 * checks its verdict, the peer it names and how many bytes it took. Version2 and Bytes build the
 * binary input that the tests share. One test runs a table of whole and split headers, one lets
 * Wanted() set the size of each read as a socket loop would, and one feeds headers that never end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "poll/callin/ProxyHeaderReader.h"

namespace trv4::poll {
namespace {

using State = ProxyHeaderReader::State;

// Builds a binary header: 12 signature bytes, version and command, family, a two-byte length, then
// the addresses. With the 12 bytes of kIpv4Block that makes 28 in all.
std::string Version2(unsigned command, unsigned family, const std::string& addresses) {
    // The length must be given: the signature holds a zero byte, at which a plain C string would
    // end after four characters.
    std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
    // The high half of the byte is the version, 2, and the low half the command: 0 for LOCAL, 1
    // for PROXY.
    header += static_cast<char>(0x20 | command);
    header += static_cast<char>(family);
    // High byte first, as the protocol wants: 216 bytes of addresses give 0x00 0xd8, 5000 give
    // 0x13 0x88.
    header += static_cast<char>(addresses.size() >> 8);
    header += static_cast<char>(addresses.size() & 0xff);
    return header + addresses;
}

// Takes unsigned values because one such as 0xc3 in a braced list of char would not compile where
// char is signed; zeros are kept as ordinary bytes.
std::string Bytes(std::initializer_list<unsigned> values) {
    std::string bytes;
    for (const unsigned v : values) bytes += static_cast<char>(v);
    return bytes;
}

const std::string kIpv4Block = Bytes({100, 64, 0, 7, 10, 0, 0, 1, 0xc3, 0x50, 0x1f, 0x90});
// Two 16-byte addresses and two ports, 36 bytes, so the whole header is 52; the source port 0x04d2
// is 1234.
const std::string kIpv6Block =
    Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42,  // 2001:db8::42
           0xfd, 0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,     // fd00::1
           0x04, 0xd2, 0x1f, 0x90});

// What a balancer may send first, in the pieces it arrives in, and the modem's bytes behind it.
TEST(ProxyHeaderReader, TakesBothVersionsAndRefusesWhatIsNotAHeader) {
    // The used column counts bytes of the last piece only, without the modem's bytes behind the
    // header: in "v1 in pieces" the last piece is "\nID" and just the line feed belongs to the
    // header, so 1; in "v2 in pieces" it is 28 - 5 = 23. A header still unfinished has used its
    // whole piece. The host of a version 1 header comes back as it was written, while a binary
    // IPv6 address is spelled out with its zero groups.
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        State state;
        bool namesPeer;
        std::string host;
        unsigned port;
        std::size_t used;  // of the last piece
    } cases[] = {
        {"v1 TCP4",
         {"PROXY TCP4 100.64.0.7 10.0.0.1 50000 8080\r\nM7\r\n"},
         State::Done,
         true,
         "100.64.0.7",
         50000,
         43},
        {"v1 TCP6",
         {"PROXY TCP6 2001:db8::42 fd00::1 1234 8080\r\n"},
         State::Done,
         true,
         "2001:db8::42",
         1234,
         43},
        {"v1 in pieces",
         {"PRO", "XY TCP4 1.2.3.4 5.6.7.8 1 2", "\r", "\nID"},
         State::Done,
         true,
         "1.2.3.4",
         1,
         1},
        {"v1 UNKNOWN", {"PROXY UNKNOWN\r\n"}, State::Done, false, "", 0, 15},
        {"v1 UNKNOWN with fields",
         {"PROXY UNKNOWN ffff::1 ffff::2 1 2\r\n"},
         State::Done,
         false,
         "",
         0,
         35},
        {"v1 without its line end yet", {"PROXY TCP4 1.2.3.4"}, State::NeedMore, false, "", 0, 18},
        {"v1 too long", {"PROXY TCP4 " + std::string(100, '1')}, State::Invalid, false, "", 0, 0},
        {"v1 a bad address",
         {"PROXY TCP4 1.2.3.256 5.6.7.8 1 2\r\n"},
         State::Invalid,
         false,
         "",
         0,
         0},
        {"v1 an IPv6 address as TCP4",
         {"PROXY TCP4 ::1 ::1 1 2\r\n"},
         State::Invalid,
         false,
         "",
         0,
         0},
        {"v1 a port too large",
         {"PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n"},
         State::Invalid,
         false,
         "",
         0,
         0},
        {"v1 a port with a leading zero",
         {"PROXY TCP4 1.2.3.4 5.6.7.8 01 2\r\n"},
         State::Invalid,
         false,
         "",
         0,
         0},
        {"v1 a field missing",
         {"PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n"},
         State::Invalid,
         false,
         "",
         0,
         0},
        {"v1 two spaces", {"PROXY TCP4  1.2.3.4 5.6.7.8 1 2\r\n"}, State::Invalid, false, "", 0, 0},
        {"v1 another protocol",
         {"PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n"},
         State::Invalid,
         false,
         "",
         0,
         0},
        {"a modem's identifier", {"M7\r\n"}, State::Invalid, false, "", 0, 0},
        {"a word that starts as the header", {"PROXIMA\r\n"}, State::Invalid, false, "", 0, 0},
        {"v2 IPv4",
         {Version2(1, 0x11, kIpv4Block) + "M7"},
         State::Done,
         true,
         "100.64.0.7",
         50000,
         28},
        {"v2 IPv6",
         {Version2(1, 0x21, kIpv6Block)},
         State::Done,
         true,
         "2001:db8:0:0:0:0:0:42",
         1234,
         52},
        {"v2 in pieces",
         {Version2(1, 0x11, kIpv4Block).substr(0, 5), Version2(1, 0x11, kIpv4Block).substr(5)},
         State::Done,
         true,
         "100.64.0.7",
         50000,
         23},
        {"v2 with extensions",
         {Version2(1, 0x11, kIpv4Block + Bytes({0x04, 0, 1, 7})) + "M"},
         State::Done,
         true,
         "100.64.0.7",
         50000,
         32},
        {"v2 LOCAL", {Version2(0, 0x00, "")}, State::Done, false, "", 0, 16},
        {"v2 UNSPEC", {Version2(1, 0x00, "")}, State::Done, false, "", 0, 16},
        {"v2 over UNIX sockets",
         {Version2(1, 0x31, std::string(216, '\0'))},
         State::Done,
         false,
         "",
         0,
         232},
        {"v2 short of its length",
         {Version2(1, 0x11, kIpv4Block).substr(0, 20)},
         State::NeedMore,
         false,
         "",
         0,
         20},
        {"v2 an address block too short",
         {Version2(1, 0x11, kIpv4Block.substr(0, 8))},
         State::Invalid,
         false,
         "",
         0,
         0},
        {"v2 another version",
         {[] {
             std::string h = Version2(1, 0x11, kIpv4Block);
             // Version 3 with the command still 1, so that nothing but the version can be the
             // reason for refusal.
             h[12] = 0x31;
             return h;
         }()},
         State::Invalid,
         false,
         "",
         0,
         0},
        {"v2 another command", {Version2(2, 0x11, kIpv4Block)}, State::Invalid, false, "", 0, 0},
        {"v2 longer than is allowed",
         {Version2(1, 0x11, std::string(5000, 'x'))},
         State::Invalid,
         false,
         "",
         0,
         0},
        {"a broken signature",
         {std::string("\r\n\r\n\0\r\nQUIX\n", 12)},
         State::Invalid,
         false,
         "",
         0,
         0},
    };
    for (const auto& c : cases) {
        ProxyHeaderReader reader;
        State state = State::NeedMore;
        // Only the state after the last piece is compared; those before it are not checked.
        for (const std::string& piece : c.pieces) state = reader.Feed(piece);
        EXPECT_EQ(state, c.state) << c.name;
        if (state == State::Done) {
            EXPECT_EQ(reader.NamesPeer(), c.namesPeer) << c.name;
            EXPECT_EQ(reader.PeerHost(), c.host) << c.name;
            EXPECT_EQ(reader.PeerPort(), c.port) << c.name;
        }
        // The 0 in the rows of refused headers is a filler and is not compared; such a reader must
        // give an error text instead.
        if (state != State::Invalid) {
            EXPECT_EQ(reader.Used(), c.used) << c.name;
        } else {
            EXPECT_FALSE(reader.Error().empty()) << c.name;
        }
    }
}

// Read in steps of Wanted(), a header is taken whole and the modem's bytes behind it are left
// in the socket, for the identifier's reader.
TEST(ProxyHeaderReader, WantedNeverReadsPastTheHeader) {
    for (const std::string& header :
         {std::string("PROXY TCP4 100.64.0.7 10.0.0.1 50000 8080\r\n"),
          std::string("PROXY UNKNOWN\r\n"), std::string("PROXY TCP6 ::1 ::1 1 2\r\n"),
          Version2(1, 0x11, kIpv4Block), Version2(1, 0x21, kIpv6Block), Version2(0, 0x00, ""),
          Version2(1, 0x11, kIpv4Block + Bytes({0x04, 0, 1, 7}))}) {
        // Four bytes follow the header, so a step that asks for too much really gets them and
        // shows in the count.
        const std::string stream = header + "M7\r\n";
        ProxyHeaderReader reader;
        std::size_t at = 0;
        std::size_t last = 0;
        while (reader.Current() == State::NeedMore && at < stream.size()) {
            last = reader.Wanted();
            // A step of zero would leave the position where it is and the loop would never end.
            ASSERT_GE(last, 1u);
            reader.Feed(std::string_view(stream).substr(at, last));
            at += last;
        }
        EXPECT_EQ(reader.Current(), State::Done) << header;
        // Together these two say that no step crossed the header's end: the steps add up to its
        // length, and the last one was used to its last byte.
        EXPECT_EQ(at, header.size()) << header;
        EXPECT_EQ(reader.Used(), last) << header;
        EXPECT_EQ(reader.Wanted(), 0u);
    }
}

// A balancer that never finishes its header is cut off by size, not by growing memory.
TEST(ProxyHeaderReader, AHeaderFedForeverEndsInvalid) {
    ProxyHeaderReader reader;
    // Signature, version and command only. The next three bytes fed, all "x", become the family
    // and the length 0x7878 = 30840, more than the 10,000 steps could supply, so a reader that
    // merely waited for that many bytes would still say NeedMore and fail here.
    State state = reader.Feed(Version2(1, 0x11, kIpv4Block).substr(0, 13));
    for (int i = 0; i < 10'000 && state == State::NeedMore; ++i) state = reader.Feed("x");
    EXPECT_EQ(state, State::Invalid);
    ProxyHeaderReader line;
    // The text form has no length field, and here no line end ever comes, so the reader has to
    // give up by itself; the test does not fix after how many bytes.
    state = line.Feed("PROXY ");
    for (int i = 0; i < 10'000 && state == State::NeedMore; ++i) state = line.Feed("1");
    EXPECT_EQ(state, State::Invalid);
}

}  // namespace
}  // namespace trv4::poll
