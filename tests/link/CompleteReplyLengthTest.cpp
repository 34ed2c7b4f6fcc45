// Where a reply of the protocol ends, on bytes alone.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "protocol/ReplyEnd.h"

namespace trv4 {
namespace {

std::size_t LengthOf(const std::string& bytes) {
    return CompleteReplyLength({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

struct EndCase {
    const char* Name;
    std::string Bytes;
    std::size_t Length;  // of the complete reply the bytes begin with; 0: none
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.Name;
}

class CompleteReplyLengthTest : public ::testing::TestWithParam<EndCase> {};

// The receive thread asks after every arrival, so besides the length itself no shorter
// prefix may be complete, and adding bytes must never change the answer.
TEST_P(CompleteReplyLengthTest, FindsTheFirstCompleteReplyAndOnlyIt) {
    const EndCase& c = GetParam();
    EXPECT_EQ(LengthOf(c.Bytes), c.Length);
    for (std::size_t n = 0; n <= c.Bytes.size(); ++n) {
        const std::size_t expected = c.Length != 0 && n >= c.Length ? c.Length : 0;
        ASSERT_EQ(LengthOf(c.Bytes.substr(0, n)), expected) << "first " << n << " bytes";
    }
}

const std::string kStx = "\x02";
const std::string kSoh = "\x01";

INSTANTIATE_TEST_SUITE_P(
    Cases, CompleteReplyLengthTest,
    ::testing::Values(
        EndCase{"Nothing", "", 0}, EndCase{"Ack", "\x06", 1}, EndCase{"Nak", "\x15", 1},
        EndCase{"AckThenMore", "\x06\x02(1)\x03x", 1},
        EndCase{"Identification", "/Els6EK260\r\n", 12},
        EndCase{"IdentificationThenMore", "/Els6EK260\r\n/?!\r\n", 12},
        // CR alone or LF alone is no end; only the pair is.
        EndCase{"IdentificationWithLoneCrAndLf", "/A\rB\nC\r\n", 8},
        EndCase{"IdentificationNeverEnded", "/Els6EK260\n\r", 0},
        EndCase{"PasswordOperandMessage", kSoh + "P0" + kStx + "(1234567)\x03" + "c", 15},
        EndCase{"DataReply", kStx + "1:400.0(2026-12-15,14:05:33)\x03" + "b", 31},
        EndCase{"BlockWithEot", kStx + "(1)(CRC Ok)\x04" + "Z" + "tail", 14},
        EndCase{"CheckByteIsEtx", kStx + "(1)(1)\x03\x03" + "tail", 9},
        EndCase{"CheckByteIsZero", kStx + "12\x03" + std::string(1, '\0') + "tail", 5},
        EndCase{"ZeroByteInside", kStx + "1:4" + std::string(1, '\0') + "00.0()\x03" + "s", 13},
        EndCase{"FrameWithoutCheckByte", kStx + "1:400.0(1)\x03", 0},
        EndCase{"FrameNeverEnded", kStx + "(12.5*bar)(13", 0},
        EndCase{"NoiseBeforeAFrame", "x\x02(1)\x03Z", 0},
        EndCase{"ZeroBeforeAFrame", std::string(1, '\0') + "\x06", 0},
        EndCase{"EndByteFirst", "\x03\x02(1)\x03Z", 0}),
    [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.Name); });

// The frame with its block check: everything after its first byte up to its end byte, XORed.
std::string Checked(const std::string& frame) {
    char check = 0;
    for (std::size_t i = 1; i < frame.size(); ++i) check = static_cast<char>(check ^ frame[i]);
    return frame + check;
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct FrameCase {
    const char* Name;
    std::string Bytes;
    bool Checked;     // exactly one frame with the right block check
    bool Unfinished;  // the beginning of a reply that is not complete yet
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.Name;
}

class CheckedFrameTest : public ::testing::TestWithParam<FrameCase> {};

// What the archive reader takes for a whole record block, and what the receive thread waits
// out a pause inside.
TEST_P(CheckedFrameTest, TellsWholeFramesFromCutOrSpoiltOnes) {
    const FrameCase& c = GetParam();
    EXPECT_EQ(IsCheckedFrame(Bytes(c.Bytes)), c.Checked);
    EXPECT_EQ(IsUnfinishedReply(Bytes(c.Bytes)), c.Unfinished);
}

const std::string kBlock = Checked(kStx + "(1)(2026-12-15,11:00:00)(CRC Ok)\x04");

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckedFrameTest,
    ::testing::Values(
        FrameCase{"EndBlock", kStx + "(CRC Ok)\x03T", true, false},
        FrameCase{"RecordBlock", kBlock, true, false},
        FrameCase{"CommandFrame", Checked(kSoh + "P0" + kStx + "(1234567)\x03"), true, false},
        FrameCase{"CheckByteIsZero", kStx + "12\x03" + std::string(1, '\0'), true, false},
        FrameCase{"WrongCheck", kStx + "(CRC Ok)\x03U", false, false},
        FrameCase{"CutShort", kBlock.substr(0, 12), false, true},
        FrameCase{"CutBeforeItsCheck", kBlock.substr(0, kBlock.size() - 1), false, true},
        FrameCase{"RunIntoTheNextBlock", kBlock.substr(0, 12) + kBlock, false, false},
        FrameCase{"BytesAfterTheFrame", kBlock + "x", false, false},
        FrameCase{"UnfinishedIdentification", "/Els6EK", false, true},
        FrameCase{"Nak", "\x15", false, false}, FrameCase{"Noise", "x(1)(CRC", false, false},
        FrameCase{"Nothing", "", false, false}),
    [](const ::testing::TestParamInfo<FrameCase>& p) { return std::string(p.param.Name); });

}  // namespace
}  // namespace trv4
