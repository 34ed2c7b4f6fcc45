/*
 * Checks the step catalogue against a second copy of it written out here, then the bytes of the
 * stored requests and the rules that accept or reject replies. CatalogueRows feeds both the table
 * test and the block check test, so a change to a step has to be made here as well. The acceptance
 * tests fetch a step with FindStep and hand it to AcceptsReply with the reply text and a separate
 * byte count, because an empty text does not always mean that nothing was received.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/Frames.h"
#include "protocol/Settings.h"
#include "protocol/StepCatalogue.h"

namespace trv4 {
namespace {

// The request size is compared only for Stored rows and the address only for ContainsStxAddr rows.
// Elsewhere 0 and "" are fillers that no test checks.
struct Row {
    std::uint32_t step;
    RequestKind kind;
    std::size_t bytes;  // stored requests only
    std::int32_t timeoutMs;
    AcceptRule rule;
    std::string address;  // ContainsStxAddr only
};

std::vector<Row> CatalogueRows() {
    using K = RequestKind;
    using A = AcceptRule;
    std::vector<Row> rows{
        {1, K::WakeUp, 0, 300, A::Always, ""},
        {2, K::Stored, 5, 300, A::Equals, ""},
        {3, K::Stored, 6, 300, A::EqualsP0, ""},
        {4, K::AccessCodeWrite, 0, 300, A::Equals, ""},
        {5, K::Stored, 16, 300, A::ContainsStxAddr, "1:400.0"},
        {6, K::Stored, 16, 300, A::ContainsStxAddr, "2:173.0"},
        {7, K::Stored, 16, 300, A::ContainsStxAddr, "2:171.0"},
        {8, K::Stored, 16, 300, A::ContainsStxAddr, "2:172.0"},
        {9, K::Stored, 16, 300, A::ContainsStxAddr, "2:171.1"},
        {10, K::Stored, 16, 300, A::ContainsStxAddr, "2:172.1"},
        {31, K::Stored, 16, 300, A::ContainsStxAddr, "2:177.0"},
        {32, K::Stored, 16, 300, A::ContainsStxAddr, "2:178.0"},
        {33, K::Stored, 16, 300, A::ContainsStxAddr, "2:179.0"},
        {34, K::Stored, 16, 300, A::ContainsStxAddr, "2:17A.0"},
        {35, K::Stored, 16, 300, A::ContainsStxAddr, "1:180.0"},
        {36, K::Stored, 16, 300, A::ContainsStxAddr, "2:190.0"},
        {99, K::Stored, 1, 500, A::AnyReply, ""},
        {100, K::Dynamic, 0, 4100, A::Equals, ""},
        {101, K::Dynamic, 0, 4100, A::Equals, ""},
    };
    // Archives 0-3: header, units, V.8 stored; count and records built by the caller.
    for (std::uint32_t archive = 0; archive < 4; ++archive) {
        // Each archive takes five steps in a row: archive 0 has 11 to 15 and archive 3 has 26 to
        // 30. Together they fill the gap between 10 and 31 in the fixed rows.
        const std::uint32_t first = 11 + 5 * archive;
        for (std::uint32_t i = 0; i < 3; ++i) {
            rows.push_back({first + i, K::Stored, 14, 15000, A::AnyReply, ""});
        }
        rows.push_back({first + 3, K::Dynamic, 0, 15000, A::AnyReply, ""});
        rows.push_back({first + 4, K::Dynamic, 0, 15000, A::AnyReply, ""});
    }
    return rows;
}

TEST(StepCatalogueTest, EveryStepAsTabled) {
    const std::vector<Row> rows = CatalogueRows();
    // 19 fixed rows plus 4 archives of 5 steps. The loop alone would not notice a row missing from
    // the list.
    ASSERT_EQ(rows.size(), 39u);
    for (const Row& row : rows) {
        SCOPED_TRACE("step " + std::to_string(row.step));
        const std::optional<StepInfo> step = FindStep(row.step);
        // Has to stop the test here, since the lines below dereference the optional.
        ASSERT_TRUE(step.has_value());
        EXPECT_EQ(step->number, row.step);
        EXPECT_EQ(step->kind, row.kind);
        EXPECT_EQ(step->timeoutMs, row.timeoutMs);
        EXPECT_EQ(step->rule, row.rule);
        if (row.kind == RequestKind::Stored) {
            EXPECT_EQ(step->request.size(), row.bytes);
        }
        if (row.rule == AcceptRule::ContainsStxAddr) {
            EXPECT_EQ(step->expected, row.address);
        }
    }
}

TEST(StepCatalogueTest, StoredCommandFramesCarryTheirBlockCheck) {
    int frames = 0;
    for (const Row& row : CatalogueRows()) {
        const std::string request = FindStep(row.step)->request;
        // Requests that do not start with SOH, such as those of steps 2, 3 and 99, carry no block
        // check. Dynamic steps are passed over when their stored request is empty.
        if (request.empty() || request[0] != SOH) continue;
        SCOPED_TRACE("step " + std::to_string(row.step));
        ++frames;
        // SOH, "R1", STX, ETX and the block check already make six bytes. A shorter request would
        // break the index arithmetic below.
        ASSERT_GE(request.size(), 6u);
        EXPECT_EQ(request.substr(1, 3), std::string("R1") + STX);
        EXPECT_EQ(request[request.size() - 2], ETX);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.data());
        // The block check runs from the byte after SOH up to and including ETX. For a 16-byte
        // request that is bytes 1 to 14, so 14 bytes are summed; SOH and the check itself stay
        // out.
        EXPECT_EQ(static_cast<std::uint8_t>(request.back()),
                  CalcBcc(bytes + 1, static_cast<std::uint16_t>(request.size() - 2)));
        // The address it reads is the one its acceptance rule looks for.
        if (row.rule == AcceptRule::ContainsStxAddr) {
            // Four bytes stand before the address and five after it, the last two being ETX and
            // the block check. A 16-byte request leaves 16 - 9 = 7 characters, the length of
            // "1:400.0".
            EXPECT_EQ(request.substr(4, request.size() - 9), row.address);
        }
    }
    // 12 address steps (5 to 10 and 31 to 36) plus 3 stored requests for each of 4 archives.
    // Without this count, frames that lost their SOH would be skipped unnoticed.
    EXPECT_EQ(frames, 24);
}

TEST(StepCatalogueTest, NonFrameRequestsAndExpectedReplies) {
    EXPECT_EQ(FindStep(2)->request, "/?!\r\n");
    EXPECT_EQ(FindStep(2)->expected, "/Els6EK260\r\n");
    EXPECT_EQ(FindStep(3)->request, std::string(1, ACK) + "061\r\n");
    EXPECT_EQ(FindStep(4)->expected, std::string(1, ACK));
    EXPECT_EQ(FindStep(99)->request, std::string(1, ACK));
    EXPECT_EQ(FindStep(100)->expected, std::string(1, ACK));
    EXPECT_EQ(FindStep(101)->expected, std::string(1, ACK));
    EXPECT_EQ(FindStep(11)->request, BuildCommandFrame("R1", "0:V.2(1)"));
}

TEST(StepCatalogueTest, NumbersOutsideTheCatalogue) {
    // 37 and 98 are the edges of the gap between 36 and 99, 0 and 102 lie just outside both ends,
    // and the last is the largest number the type holds.
    for (std::uint32_t n : {0u, 37u, 98u, 102u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(FindStep(n).has_value()) << n;
    }
}

TEST(StepCatalogueTest, P0MessageIsFifteenBytesWithItsBcc) {
    const std::string message = P0Message("1234567");
    ASSERT_EQ(message.size(), 15u);
    EXPECT_EQ(message.substr(0, 14), std::string("\x01P0\x02(1234567)\x03"));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
    // 13 bytes are covered: "P0", STX, the operand in its brackets (9) and ETX.
    EXPECT_EQ(static_cast<std::uint8_t>(message.back()), CalcBcc(bytes + 1, 13));
}

// Acceptance: one row per reply, with the byte count of the read that brought it.
struct Reply {
    std::uint32_t step;
    std::string text;
    std::uint32_t bytes;
    bool accepted;
};

std::string WithStx(const std::string& rest) {
    return std::string(1, STX) + rest;
}

TEST(AcceptsReplyTest, RulesAcceptAndReject) {
    const std::string ack(1, ACK);
    const std::string nak(1, NAK);
    const std::string ident = "/Els6EK260\r\n";
    // Equals steps tolerate nothing extra, not even a line end after the ACK. ContainsStxAddr
    // steps accept leading bytes, but STX must stand directly before the address: " 1:400.0" after
    // STX is refused. Letter case counts too, so "2:17a.0" does not pass for "2:17A.0".
    const std::vector<Reply> replies{
        {1, "", 0, true},
        {1, "junk", 4, true},
        {2, ident, 12, true},
        {2, ident + "x", 13, false},
        {2, ident + ack, 13, false},
        {2, "/Els6EK260", 10, false},
        {2, "/Els6EK260\r", 11, false},
        {2, "/Els6EK261\r\n", 12, false},
        {2, "", 0, false},
        {4, ack, 1, true},
        {4, nak, 1, false},
        {4, ack + ack, 2, false},
        {4, ack + "\r\n", 3, false},
        {4, "", 0, false},
        {5, WithStx("1:400.0(24-01-01,12:00:00)\x03Z"), 30, true},
        {5, "\x15\x01R1" + WithStx("1:400.0(x)"), 14, true},
        {5, "1:400.0(24-01-01,12:00:00)", 26, false},
        {5,
         "\x01"
         "1:400.0(1)",
         11, false},
        {5, WithStx(" 1:400.0(1)"), 12, false},
        {5, WithStx("1:400.1(1)"), 11, false},
        {5, WithStx("1:400."), 7, false},
        {34, WithStx("2:17A.0(5)\x03\x03"), 13, true},
        {34, WithStx("2:17a.0(5)"), 11, false},
        {36, "(x)" + WithStx("2:190.0"), 11, true},
        {100, ack, 1, true},
        {100, nak, 1, false},
        {101, ack, 1, true},
        {101, ack + "x", 2, false},
    };
    for (const Reply& r : replies) {
        SCOPED_TRACE("step " + std::to_string(r.step) + " reply " + FrameToText(r.text));
        EXPECT_EQ(AcceptsReply(*FindStep(r.step), r.text, r.bytes), r.accepted);
    }
}

TEST(AcceptsReplyTest, AnyReplyStepsLookOnlyAtTheByteCount) {
    // Step 99 and the archive steps 11 to 30 are the ones tabled with AnyReply. Even a NAK passes
    // here, so a caller cannot take acceptance as proof that the meter agreed.
    std::vector<std::uint32_t> steps{99};
    for (std::uint32_t s = 11; s <= 30; ++s) steps.push_back(s);
    for (std::uint32_t s : steps) {
        SCOPED_TRACE("step " + std::to_string(s));
        const StepInfo step = *FindStep(s);
        EXPECT_TRUE(AcceptsReply(step, std::string(1, NAK), 1));
        EXPECT_TRUE(AcceptsReply(step, "garbage", 7));
        // A read that starts with a zero byte has an empty text but is still a reply.
        EXPECT_TRUE(AcceptsReply(step, "", 5));
        EXPECT_FALSE(AcceptsReply(step, "", 0));
    }
}

TEST(AcceptsReplyTest, P0MustMatchOperandAndBccByteForByte) {
    const StepInfo step = *FindStep(3);
    const std::string good = P0Message(ExpectedP0Operand());
    EXPECT_TRUE(AcceptsReply(step, good, 15));
    // Any differing byte of the operand or the BCC.
    for (std::size_t i = 5; i < good.size(); ++i) {
        if (good[i] == ')' || good[i] == ETX) continue;
        std::string bad = good;
        // Flipping the lowest bit changes the byte whatever its value: '4' becomes '5'.
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        EXPECT_FALSE(AcceptsReply(step, bad, 15)) << "byte " << i;
    }
    // Another operand with its own correct BCC.
    std::string other = ExpectedP0Operand();
    // Moves the last digit on by one, with 9 going round to 0, so the operand keeps seven digits.
    // As P0Message then gives it a matching BCC, only the comparison with the expected operand can
    // reject it.
    other[6] = other[6] == '9' ? '0' : static_cast<char>(other[6] + 1);
    EXPECT_FALSE(AcceptsReply(step, P0Message(other), 15));
    EXPECT_FALSE(AcceptsReply(step, good + "\r\n", 17));
    EXPECT_FALSE(AcceptsReply(step, good.substr(0, 14), 14));
}

}  // namespace
}  // namespace trv4
