/*
 * Runs an identifier reader over a table of inputs, for both the line-ended and the fixed-length
 * form, and compares its final state and text with each row.
 */
#include <gtest/gtest.h>

#include "poll/callin/CallInIdReader.h"

namespace trv4::poll {
namespace {

using State = CallInIdReader::State;

// What a modem may send first, in the pieces it arrives in.
TEST(CallInIdReader, TakesTheIdentifierInItsFormAndRefusesGarbage) {
    // fixedLength 0 selects the line form. id holds the identifier for Done but the escaped text
    // for Garbage, where empty skips that check. The literal before "7\r\n" is split because \x9c7
    // would be read as one hex escape.
    const struct {
        const char* name;
        int fixedLength;
        std::vector<std::string> pieces;
        State state;
        std::string id;
    } cases[] = {
        {"a line", 0, {"M7\r\n"}, State::Done, "M7"},
        {"a line in pieces", 0, {"M", "7", "\r"}, State::Done, "M7"},
        {"a line end first", 0, {"\r\n", "M7\n"}, State::Done, "M7"},
        {"bytes after the line are left", 0, {"M7\r\n\x01\x02"}, State::Done, "M7"},
        {"no line end yet", 0, {"M7"}, State::NeedMore, ""},
        {"a line of 64 bytes", 0, {std::string(64, 'x') + "\n"}, State::Done, std::string(64, 'x')},
        {"a line too long", 0, {std::string(65, 'x')}, State::Garbage, ""},
        {"a control byte", 0, {"M\x01"}, State::Garbage, ""},
        {"a zero byte", 0, {std::string("M\0", 2)}, State::Garbage, ""},
        {"fixed length", 15, {"35209408", "1234567"}, State::Done, "352094081234567"},
        {"fixed length, more after", 15, {"352094081234567ping"}, State::Done, "352094081234567"},
        {"fixed length, short", 15, {"3520940"}, State::NeedMore, ""},
        {"fixed length, a line end inside", 15, {"3520\r\n"}, State::Garbage, ""},
        {"a byte beyond ASCII",
         0,
         {"M\xd0\x9c"
          "7\r\n"},
         State::Garbage,
         "M\\xD0"},
        {"a byte beyond ASCII, fixed length", 4, {"35\xff"}, State::Garbage, "35\\xFF"},
        {"a backslash is printable", 0, {"M\\7\r\n"}, State::Done, "M\\7"},
        {"garbage shown escaped", 0, {"\\\x80"}, State::Garbage, "\\\\\\x80"},
    };
    for (const auto& c : cases) {
        CallInIdReader reader(CallInIdForm{c.fixedLength});
        State state = State::NeedMore;
        // Only the state after the last piece is kept: with length 15, pieces of 8 and 7 bytes
        // must end in Done.
        for (const std::string& piece : c.pieces) state = reader.Feed(piece);
        EXPECT_EQ(state, c.state) << c.name;
        if (c.state == State::Done) {
            EXPECT_EQ(reader.Id(), c.id) << c.name;
        }
        // What garbage began with, escaped for the log.
        if (c.state == State::Garbage && !c.id.empty()) {
            // The text ends with the first refused byte, so M, D0, 9C gives M\xD0; a backslash is
            // doubled to stay distinct from an escape.
            EXPECT_EQ(reader.Shown(), c.id) << c.name;
        }
    }
}

}  // namespace
}  // namespace trv4::poll
