// The modem's answers read from its bytes: result codes among echoes and information lines.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "link/modem/AtReply.h"
#include "link/modem/CarrierWatch.h"

namespace trv4 {
namespace {

// One answer of the modem and what FindFinalResult must make of it; a case without a result leaves
// line and length at their empty values, and the test never compares them.
struct ReplyCase {
    const char* name;
    std::string bytes;
    std::optional<AtResult> result;  // nothing: no final result yet
    // The result's own line without its CR LF; for a numeric answer, the digit as sent.
    std::string line;
    // Bytes from the start of the input through the CR that ends the result line, its LF not
    // counted: "\r\nOK\r\n" gives 2 + 2 + 1 = 5.
    std::size_t length = 0;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of ReplyCase;
// failures then show the case's name.
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class FinalResultTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(FinalResultTest, IsFoundWhole) {
    const ReplyCase& c = GetParam();
    const auto reply = FindFinalResult(c.bytes);
    // Has to be an ASSERT: going on with a reply where none is expected would dereference the
    // empty c.result below.
    ASSERT_EQ(reply.has_value(), c.result.has_value());
    if (!reply) return;
    EXPECT_EQ(reply->Result, *c.result);
    EXPECT_EQ(reply->Line, c.line);
    EXPECT_EQ(reply->Length, c.length);
}

// A result must fill its line: BOOKED contains OK and CONNECTION begins with CONNECT, yet neither
// counts. Echoes and information lines before the result are passed over but still add to its
// length.
INSTANTIATE_TEST_SUITE_P(
    Replies, FinalResultTest,
    ::testing::Values(
        ReplyCase{"Ok", "\r\nOK\r\n", AtResult::Ok, "OK", 5},
        ReplyCase{"OkAfterEcho", "AT\r\r\nOK\r\n", AtResult::Ok, "OK", 8},
        ReplyCase{"ConnectWithSpeed", "\r\nCONNECT 9600\r\n", AtResult::Connect, "CONNECT 9600",
                  15},
        ReplyCase{"ConnectBare", "\r\nCONNECT\r\n", AtResult::Connect, "CONNECT", 10},
        ReplyCase{"Busy", "\r\nBUSY\r\n", AtResult::Busy, "BUSY", 7},
        ReplyCase{"NoAnswer", "\r\nNO ANSWER\r\n", AtResult::NoAnswer, "NO ANSWER", 12},
        ReplyCase{"NoCarrier", "\r\nNO CARRIER\r\n", AtResult::NoCarrier, "NO CARRIER", 13},
        ReplyCase{"NoDialtone", "\r\nNO DIALTONE\r\n", AtResult::NoDialtone, "NO DIALTONE", 14},
        ReplyCase{"Error", "\r\nERROR\r\n", AtResult::Error, "ERROR", 8},
        ReplyCase{"CmeError", "\r\n+CME ERROR: 30\r\n", AtResult::CmeError, "+CME ERROR: 30", 17},
        ReplyCase{"InformationFirst", "\r\n+CSQ: 17,99\r\n\r\nOK\r\n", AtResult::Ok, "OK", 20},
        ReplyCase{"Numeric", "0\r", AtResult::Ok, "0", 2},
        ReplyCase{"NumericBusy", "ATD123\r7\r", AtResult::Busy, "7", 9},
        ReplyCase{"FirstOfTwo", "\r\nOK\r\n\r\nERROR\r\n", AtResult::Ok, "OK", 5},
        // Not yet, or not at all.
        ReplyCase{"Empty", "", std::nullopt, "", 0},
        ReplyCase{"StillArriving", "\r\nO", std::nullopt, "", 0},
        ReplyCase{"NoLineEnd", "\r\nOK", std::nullopt, "", 0},
        ReplyCase{"EchoOnly", "ATE0V1\r", std::nullopt, "", 0},
        ReplyCase{"OkInsideALine", "\r\nBOOKED\r\n", std::nullopt, "", 0},
        ReplyCase{"ConnectPrefixOnly", "\r\nCONNECTION\r\n", std::nullopt, "", 0},
        ReplyCase{"OtherDigit", "2\r", std::nullopt, "", 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CarrierLossTest, IsFoundOnlyAsALineOfItsOwn) {
    EXPECT_EQ(FindCarrierLoss("\r\nNO CARRIER\r\n"), 2u);
    // The offset is that of the "N": nine bytes of frame and check byte, then CR LF, make 11.
    EXPECT_EQ(FindCarrierLoss(std::string("\x02(1)(2)\x04") + "X\r\nNO CARRIER\r\n"), 11u);
    EXPECT_EQ(FindCarrierLoss("\r\nNO CARRIER"), std::string::npos);  // not whole yet
    EXPECT_EQ(FindCarrierLoss("(NO CARRIER)"), std::string::npos);
    EXPECT_EQ(FindCarrierLoss(""), std::string::npos);
}

// However the modem's bytes are cut into reads and purges, the watch sees a NO CARRIER once it
// is whole, and tells one begun from its "N" on; a meter's frame cut anywhere is neither.
TEST(CarrierWatchTest, SeesANoCarrierSplitAnywhere) {
    const std::string reply = std::string("\x02(1.5)(23)\r\n\x03") + "X";
    const std::string stream = reply + "\r\nNO CARRIER\r\n";
    // The reply has 14 bytes and CR LF adds two, so n is 16 in a stream of 28.
    const std::size_t n = reply.size() + 2;  // where the N comes
    for (std::size_t cut = 0; cut < stream.size(); ++cut) {
        CarrierWatch watch;
        const CarrierSign first = watch.Take(stream.substr(0, cut));
        CarrierSign expected = CarrierSign::None;
        if (cut > n) expected = CarrierSign::Partial;
        // Cut 27 is also above n, so this must come after the Partial assignment. The CR already
        // makes the line whole, and the LF fed afterwards must still answer Lost.
        if (cut == stream.size() - 1) expected = CarrierSign::Lost;  // but its LF
        EXPECT_EQ(first, expected) << cut;
        EXPECT_EQ(watch.Take(stream.substr(cut)), CarrierSign::Lost) << cut;
    }
    for (std::size_t cut = 0; cut <= reply.size(); ++cut) {
        CarrierWatch watch;
        // The first part may look like a beginning, but never like a loss; the rest must settle it
        // to None.
        EXPECT_NE(watch.Take(reply.substr(0, cut)), CarrierSign::Lost) << cut;
        EXPECT_EQ(watch.Take(reply.substr(cut)), CarrierSign::None) << cut;
    }
    // Peek keeps nothing.
    CarrierWatch watch;
    EXPECT_EQ(watch.Peek("\r\nNO CAR"), CarrierSign::Partial);
    // Had Peek kept its bytes, these would complete NO CARRIER and give Lost.
    EXPECT_EQ(watch.Take("RIER\r\n"), CarrierSign::None);
}

TEST(AtResultTextTest, NamesTheResultAsTheModemSentIt) {
    EXPECT_EQ(AtResultText({AtResult::Busy, "BUSY", 0}),
              "Абонент занят (BUSY): повторите звонок позже.");
    EXPECT_EQ(AtResultText({AtResult::CmeError, "+CME ERROR: 10", 0})
                  .find("Модем сообщил об ошибке (+CME ERROR: 10)"),
              0u);
    // The wording follows Result while the brackets quote Line, so a numeric 7 reads as busy too.
    // Comparing find with 0 checks only how the text begins.
    EXPECT_EQ(AtResultText({AtResult::Busy, "7", 0}).find("Абонент занят (7)"), 0u);
}

}  // namespace
}  // namespace trv4
