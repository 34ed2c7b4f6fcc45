// Every acceptance rule of the step catalogue against the input as the meter's reply.
#include "FuzzSupport.h"
#include "protocol/Frames.h"
#include "protocol/Settings.h"
#include "protocol/StepCatalogue.h"

using namespace trv4;
using namespace trv4::fuzz;

namespace {

// Checks the step catalogue against rules restated independently here, with the input playing the
// meter's reply. Each catalogue number is looked up, and AcceptsReply's verdict is compared with
// the one its rule demands. This helper and ExpectedP0 supply the expected verdicts for the two
// rules that need more than a plain comparison with the step's text or the received count.
bool ContainsStxAddress(const std::string& reply, const std::string& address) {
    for (std::size_t i = 0; i < reply.size(); ++i) {
        // An STX in last place is harmless: compare may start at size() and then sees an empty
        // rest.
        if (reply[i] == STX && reply.compare(i + 1, address.size(), address) == 0) return true;
    }
    return false;
}

// SOH "P0" STX "(" operand ")" ETX BCC, written out byte by byte.
std::string ExpectedP0() {
    std::string frame = "\x01P0\x02(" + ExpectedP0Operand() + ")\x03";
    char bcc = 0;
    // The check byte is the XOR of everything after SOH, up to and including ETX, so the loop
    // starts at 1.
    for (std::size_t i = 1; i < frame.size(); ++i) bcc = static_cast<char>(bcc ^ frame[i]);
    return frame + bcc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(AsText(data, size));
    const std::string reply = ReplyText(raw);
    // Counts the raw bytes, not the reply text, which ends at the first zero byte; AnyReply goes
    // by this count.
    const auto received = static_cast<std::uint32_t>(size);
    static const std::string p0 = ExpectedP0();

    for (std::uint32_t number = 1; number <= 101; ++number) {
        const std::optional<StepInfo> step = FindStep(number);
        // Numbers 37 to 98 are a gap and must yield no step.
        const bool valid = number <= 36 || number >= 99;
        FUZZ_CHECK(step.has_value() == valid);
        if (!step) continue;
        FUZZ_CHECK(step->number == number);

        const bool accepted = AcceptsReply(*step, reply, received);
        switch (step->rule) {
            case AcceptRule::Always:
                FUZZ_CHECK(accepted);
                FUZZ_CHECK(AcceptsReply(*step, reply, 0));
                break;
            case AcceptRule::Equals:
                FUZZ_CHECK(!step->expected.empty());
                FUZZ_CHECK(accepted == (reply == step->expected));
                break;
            case AcceptRule::EqualsP0:
                FUZZ_CHECK(accepted == (reply == p0));
                break;
            case AcceptRule::ContainsStxAddr:
                FUZZ_CHECK(!step->expected.empty());
                FUZZ_CHECK(accepted == ContainsStxAddress(reply, step->expected));
                break;
            case AcceptRule::AnyReply:
                FUZZ_CHECK(accepted == (received > 0));
                FUZZ_CHECK(!AcceptsReply(*step, reply, 0));
                break;
        }
    }
    // A step number taken from the input exists only in the catalogue's ranges.
    if (size >= 4) {
        std::uint32_t number = 0;
        // The lowest byte comes first: 25 00 00 00 in hex is 37, which has no step. This also
        // reaches 0 and numbers above 101.
        for (int i = 3; i >= 0; --i) number = (number << 8) | data[i];
        FUZZ_CHECK(FindStep(number).has_value() ==
                   ((number >= 1 && number <= 36) || (number >= 99 && number <= 101)));
    }
    return 0;
}
