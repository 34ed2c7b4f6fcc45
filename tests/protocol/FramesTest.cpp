/*
 * Checks the plain functions on frames: the BCC and the building of command frames, the readable
 * rendering of bytes, and the picking of bracketed fields out of a reply. Expected frames are put
 * together by hand in Unframed, so BuildCommandFrame is not tested against itself.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "protocol/Frames.h"

namespace trv4 {
namespace {

// The BCC leaves out SOH, hence the start one byte in and the length one shorter; the frame must
// therefore not be empty.
std::uint8_t BccAfterSoh(const std::string& frameWithoutBcc) {
    return CalcBcc(reinterpret_cast<const std::uint8_t*>(frameWithoutBcc.data()) + 1,
                   static_cast<std::uint16_t>(frameWithoutBcc.size() - 1));
}

std::string Unframed(std::string_view command, std::string_view data) {
    std::string frame(1, SOH);
    frame += command;
    frame += STX;
    frame += data;
    frame += ETX;
    return frame;
}

TEST(CalcBccTest, WorkedBlocks) {
    struct Case {
        std::string command, data;
        std::uint8_t bcc;
    };
    // For B0 without data the XOR runs 0x42 ^ 0x30 ^ 0x02 ^ 0x03 = 0x73: the command, STX and ETX
    // are all included.
    const std::vector<Case> cases{
        {"R1", "1:400.0(1)", 's'},
        {"R1", "2:17A.0(1)", 0x03},
        {"B0", "", 0x73},
        {"R1", "0:V.2(1)", 0x12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(BccAfterSoh(Unframed(c.command, c.data)), c.bcc);
        const std::string frame = BuildCommandFrame(c.command, c.data);
        EXPECT_EQ(frame, Unframed(c.command, c.data) + static_cast<char>(c.bcc));
    }
}

// A BCC can equal ETX, so the last ETX-valued byte of a frame is not necessarily its ETX.
TEST(CalcBccTest, ReadOf17AEndsWithTwoEtxValuedBytes) {
    const std::string frame = BuildCommandFrame("R1", "2:17A.0(1)");
    ASSERT_EQ(frame.size(), 16u);
    EXPECT_EQ(frame.substr(14), std::string(2, ETX));
}

TEST(CalcBccTest, BccMayBeZero) {
    // 'R' ^ '1' ^ STX ^ ETX == 0x62 == 'b', so this frame's BCC is a zero byte.
    const std::string frame = BuildCommandFrame("R1", "b");
    ASSERT_EQ(frame.size(), 7u);
    EXPECT_EQ(frame.back(), '\0');
}

TEST(FrameToTextTest, RendersEveryKindOfByte) {
    struct Case {
        std::string bytes, text;
    };
    // Bytes from 0x80 up are read as Windows-1251 and given as UTF-8. One literal is split after
    // \x02 because the hexadecimal escape would otherwise swallow the 0 that follows.
    const std::vector<Case> cases{
        {std::string(1, '\0'), "<0>"},
        {"\x01\x02\x03\x06\x0A\x0D\x15", "<SOH><STX><ETX><ACK><LF><CR><NAK>"},
        {"\x04\x12\x1F", "<$04><$12><$1F>"},
        {" az~\x7F", " az~\x7F"},
        {"\xC0\xE1\xB8\xA8", "АбёЁ"},
        {"\x98", "\xC2\x98"},
        {"\x01R1\x02"
         "0:V.2(1)\x03\x12",
         "<SOH>R1<STX>0:V.2(1)<ETX><$12>"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FrameToText(c.bytes), c.text);
    }
}

TEST(FrameToTextTest, Step11RequestIsThirtyCharacters) {
    // Four bytes take five characters each as <SOH>, <STX>, <ETX> and <$12>; R1 adds 2 and the
    // data 8, which makes 30.
    EXPECT_EQ(FrameToText(BuildCommandFrame("R1", "0:V.2(1)")).size(), 30u);
}

TEST(ExtractFieldTest, PairsFromTheLeftWithoutNesting) {
    struct Case {
        std::int32_t n;
        std::string text, field;
    };
    // An opening mark pairs with the first closing mark after it, and the search goes on behind
    // that: (a(b)c) gives a(b and then nothing. An empty field and a missing one both come back as
    // empty text.
    const std::vector<Case> cases{
        {1, "(a(b)c)", "a(b"},
        {2, "(a(b)c)", ""},
        {1, "()", ""},
        {0, "(a)", ""},
        {-1, "(a)", ""},
        {2, "<STX>1:400.0(a)(b)<ETX>", "b"},
        {3, "<STX>1:400.0(a)(b)<ETX>", ""},
        {1, "", ""},
        {1, "abc)", ""},
        {1, "(abc", ""},
        {1, ")(x)", "x"},
        {2, "(1)()(3)", ""},
        {3, "(1)()(3)", "3"},
        {1, "((a)", "(a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " n=" + std::to_string(c.n));
        EXPECT_EQ(ExtractField(c.n, c.text), c.field);
    }
}

TEST(ExtractFieldTest, OtherDelimiters) {
    EXPECT_EQ(ExtractField(2, "[x][y]", '[', ']'), "y");
    // Round brackets are plain text here, so [y] counts as the first field.
    EXPECT_EQ(ExtractField(1, "(x)[y]", '[', ']'), "y");
}

// Each pair closes where it opens, so every field is empty; a large n must not count on and on.
TEST(ExtractFieldTest, EqualDelimitersGiveEmptyFields) {
    EXPECT_EQ(ExtractField(1, "|a|b|", '|', '|'), "");
    EXPECT_EQ(ExtractField(2, "|a|b|", '|', '|'), "");
    EXPECT_EQ(
        ExtractField(std::numeric_limits<std::int32_t>::max(), std::string(64, '#'), '#', '#'), "");
}

}  // namespace
}  // namespace trv4
