// The Telnet framing and the RFC 2217 client, byte by byte as they would cross the wire.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TelnetBytes.h"
#include "link/net/Rfc2217Client.h"
#include "link/net/Telnet.h"

namespace trv4 {
namespace {

using telnet::Command;
using Kind = telnet::Command::Kind;

// Wire bytes written out by hand, apart from the code under test.
using namespace test::telnet_bytes;

// Takes integers so that zero bytes survive; a string built from a plain literal would end at the
// first one.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int v : values) bytes += static_cast<char>(v);
    return bytes;
}

// The chunks go to one decoder in order; data and commands are the totals expected after the last
// chunk.
struct DecodeCase {
    const char* name;
    std::vector<std::string> chunks;
    std::string data;
    std::vector<Command> commands;
};

struct Decoded {
    std::string data;
    std::vector<Command> commands;
};

// One decoder serves all chunks, so a sequence cut between two of them must be resumed from its
// own state. Commands pile up in a single vector, which means Feed has to append and not replace.
Decoded Decode(const std::vector<std::string>& chunks) {
    telnet::Decoder decoder;
    Decoded out;
    for (const std::string& chunk : chunks) {
        // The buffer is as long as the chunk: Feed may drop bytes but must never write more than
        // it was given.
        std::vector<std::uint8_t> data(chunk.size());
        const std::size_t n = decoder.Feed(chunk, data.data(), out.commands);
        out.data.append(reinterpret_cast<const char*>(data.data()), n);
    }
    return out;
}

class TelnetDecoding : public ::testing::TestWithParam<DecodeCase> {};

// The same result whether the bytes come in the given chunks or one at a time.
TEST_P(TelnetDecoding, SplitsDataFromCommandsAcrossAnyChunking) {
    const DecodeCase& c = GetParam();
    std::vector<std::string> single;
    std::string all;
    for (const auto& chunk : c.chunks) all += chunk;
    // Each string holds one byte, which cuts every command and every doubled IAC at each possible
    // place.
    for (const char byte : all) single.emplace_back(1, byte);

    for (const auto& chunks : {c.chunks, single}) {
        const Decoded decoded = Decode(chunks);
        EXPECT_EQ(decoded.data, c.data);
        EXPECT_EQ(decoded.commands, c.commands);
    }
}

// Ten bytes over the limit, so a payload that was not cut would differ from the expected prefix.
const std::string kPayloadTooLong(telnet::kMaxPayload + 10, 'x');

// Expected commands read as kind, command byte, option, payload. In the unescaped case, 1 FF A 2
// yields the data "12" and a violation carrying 'A'. A command inside a subnegotiation gives two
// entries: the violation that discards the unfinished payload, then the same WILL handled
// normally. The literal "a\xFF" is split before "b" because the hex escape would otherwise take in
// the b.
INSTANTIATE_TEST_SUITE_P(
    Cases, TelnetDecoding,
    ::testing::Values(
        DecodeCase{"PlainData", {"\x02(1.07)\x03"}, "\x02(1.07)\x03", {}},
        DecodeCase{"DoubledIacIsOneDataByte",
                   {"a" + IAC, IAC + "b"},
                   "a\xFF"
                   "b",
                   {}},
        DecodeCase{"NegotiationCutInThree",
                   {"x" + IAC, WILL, COM_PORT + "y"},
                   "xy",
                   {{Kind::Negotiation, 251, 44, {}}}},
        DecodeCase{"SubnegotiationWithDoubledIacInItsPayload",
                   {IAC + SB + COM_PORT + Bytes({101, 0, 0}) + IAC, IAC + Bytes({0x10}) + IAC + SE},
                   "",
                   {{Kind::Subnegotiation, 250, 44, Bytes({101, 0, 0, 255, 0x10})}}},
        DecodeCase{"UnescapedFfIsAFaultAndSwallowsItsNeighbour",
                   {"1" + IAC + "A2"},
                   "12",
                   {{Kind::Violation, 'A', 0, {}}}},
        DecodeCase{"SeOutsideASubnegotiation", {IAC + SE}, "", {{Kind::Violation, 240, 0, {}}}},
        DecodeCase{"NopIsNoData", {"a" + IAC + "\xF1" + "b"}, "ab", {{Kind::Other, 241, 0, {}}}},
        DecodeCase{"CommandInsideASubnegotiationEndsIt",
                   {IAC + SB + COM_PORT + "\x01" + IAC + WILL + BINARY + "z"},
                   "z",
                   {{Kind::Violation, 251, 0, {}}, {Kind::Negotiation, 251, 0, {}}}},
        DecodeCase{
            "LongPayloadIsCut",
            {IAC + SB + COM_PORT + kPayloadTooLong + IAC + SE + "d"},
            "d",
            {{Kind::Subnegotiation, 250, 44, kPayloadTooLong.substr(0, telnet::kMaxPayload)}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TelnetEscape, DoublesEveryFfAndNothingElse) {
    EXPECT_EQ(telnet::Escape(Bytes({1, 255, 2, 255, 255})),
              Bytes({1, 255, 255, 2, 255, 255, 255, 255}));
    // Only the payload is doubled; the IAC bytes that open and close the frame stay single, or the
    // receiver would read them as data.
    EXPECT_EQ(telnet::Subnegotiation(44, Bytes({1, 0, 0, 0, 255})),
              IAC + SB + COM_PORT + Bytes({1, 0, 0, 0, 255, 255}) + IAC + SE);
}

// What the client says and answers over a connection to a server.
class Rfc2217ClientTest : public ::testing::Test {
protected:
    // Feeds the server's bytes; returns the client's answer, and the data in data.
    std::string Hear(const std::string& bytes) {
        // The answer starts empty on every call, while data keeps growing through the whole test.
        std::vector<std::uint8_t> buffer(bytes.size());
        std::string answer;
        const std::size_t n = client.Receive(bytes, buffer.data(), answer);
        data.append(reinterpret_cast<const char*>(buffer.data()), n);
        return answer;
    }
    Rfc2217Client client;
    std::string data;
};

TEST_F(Rfc2217ClientTest, OffersTheComPortAndBinaryAndTakesTheServersYesWithoutEcho) {
    EXPECT_EQ(client.Greeting(), IAC + WILL + COM_PORT + IAC + WILL + BINARY + IAC + WILL + SGA +
                                     IAC + DO + BINARY + IAC + DO + SGA);
    // Offering alone settles nothing; the state leaves Pending only when the server replies with
    // DO or DONT.
    EXPECT_EQ(client.ComPort(), Rfc2217Client::ComPortState::Pending);
    // Acknowledgements are not answered: answering them would start an endless exchange.
    EXPECT_EQ(Hear(IAC + DO + COM_PORT + IAC + DO + BINARY + IAC + WILL + BINARY + IAC + DO + SGA +
                   IAC + WILL + SGA),
              "");
    EXPECT_EQ(client.ComPort(), Rfc2217Client::ComPortState::Agreed);
    // A repeated DO for an option already on stays unanswered, and the doubled IAC behind it
    // arrives as one FF byte of data.
    EXPECT_EQ(Hear(IAC + DO + BINARY + "\x06" + IAC + IAC), "");
    EXPECT_EQ(data, "\x06\xFF");
}

TEST_F(Rfc2217ClientTest, RefusesWhatItDoesNotKnowEveryTimeItIsAsked) {
    client.Greeting();
    const std::string echo = "\x01";
    const std::string terminalType = "\x18";
    EXPECT_EQ(Hear(IAC + WILL + echo + IAC + DO + terminalType),
              IAC + DONT + echo + IAC + WONT + terminalType);
    // The earlier refusal does not silence the client: the same offer gets the same DONT again.
    EXPECT_EQ(Hear(IAC + WILL + echo), IAC + DONT + echo);
    EXPECT_EQ(Hear(IAC + DONT + COM_PORT), "");  // a refusal of an offer needs no answer
    EXPECT_EQ(client.ComPort(), Rfc2217Client::ComPortState::Refused);
}

TEST_F(Rfc2217ClientTest, ASwitchedOffOptionIsConfirmedOnce) {
    client.Greeting();
    // Binary has to be on in both directions first, since only a change from on to off calls for a
    // confirmation.
    Hear(IAC + DO + BINARY + IAC + WILL + BINARY);
    EXPECT_EQ(Hear(IAC + DONT + BINARY + IAC + WONT + BINARY),
              IAC + WONT + BINARY + IAC + DONT + BINARY);
    // Both directions are off by now, so nothing changes and nothing is sent.
    EXPECT_EQ(Hear(IAC + DONT + BINARY + IAC + WONT + BINARY), "");
}

TEST_F(Rfc2217ClientTest, SetsTheLineAndChecksTheServersAnswers) {
    client.Greeting();
    Hear(IAC + DO + COM_PORT);
    LineSettings settings;  // DTR and RTS on, no flow control
    settings.BaudRate = 19200;
    std::string error;
    const auto request = client.SettingsRequest(settings, error);
    ASSERT_TRUE(request) << error;
    const auto sub = [](std::initializer_list<int> payload) {
        return IAC + SB + COM_PORT + Bytes(payload) + IAC + SE;
    };
    // The speed travels as four bytes, highest first: 0x4B00 is 75 * 256 = 19200. The three
    // requests with code 5 carry flow control, DTR and RTS one by one.
    EXPECT_EQ(*request, sub({1, 0, 0, 0x4B, 0x00}) + sub({2, 8}) + sub({3, 1}) + sub({4, 1}) +
                            sub({5, 1}) + sub({5, 8}) + sub({5, 11}));

    std::string mismatch;
    EXPECT_FALSE(client.SettingsAnswered(mismatch));
    // Answers use the request's code plus 100. Speed, data size and parity are in, but the stop
    // bits (104) are still open, so the settings do not count as answered.
    Hear(sub({101, 0, 0, 0x4B, 0x00}) + sub({102, 8}) + sub({103, 1}));
    EXPECT_FALSE(client.SettingsAnswered(mismatch));
    Hear(sub({104, 1}) + sub({105, 1}));
    EXPECT_TRUE(client.SettingsAnswered(mismatch));
    EXPECT_EQ(mismatch, "");

    // A server that keeps its own speed.
    ASSERT_TRUE(client.SettingsRequest(settings, error));
    // 0x2580 is 9600. True from SettingsAnswered means only that the answers have arrived; whether
    // the server complied is told by mismatch, so a caller must look at both. No 105 is sent in
    // this round, and it still completes.
    Hear(sub({101, 0, 0, 0x25, 0x80}) + sub({102, 8}) + sub({103, 1}) + sub({104, 1}));
    EXPECT_TRUE(client.SettingsAnswered(mismatch));
    EXPECT_NE(mismatch.find("9600 bit/s instead of 19200"), std::string::npos) << mismatch;
}

TEST_F(Rfc2217ClientTest, AFfInASettingIsDoubled) {
    LineSettings settings;
    // Chosen for its bytes: 255 is sent as 0 0 0 FF, which puts an FF inside the payload.
    settings.BaudRate = 0xFF;
    std::string error;
    const auto request = client.SettingsRequest(settings, error);
    ASSERT_TRUE(request);
    // Ten bytes are three of header, the code, three zeros, the doubled FF and the IAC that begins
    // the end mark. A single FF would pair with that IAC and hide the end of the frame.
    EXPECT_EQ(request->substr(0, 10), IAC + SB + COM_PORT + Bytes({1, 0, 0, 0, 255, 255}) + IAC);
}

}  // namespace
}  // namespace trv4
