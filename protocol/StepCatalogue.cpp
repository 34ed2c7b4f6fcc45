/*
 * Tells for a protocol step what to send, how long to wait and which reply counts as right.
 * FindStep returns a copy of an entry from a table built at the first call, and AcceptsReply later
 * judges the reply by that entry's rule. Stored requests lie in the table ready to send, check
 * byte included; the other kinds leave the request empty. The expected P0 reply is not in the
 * table either: it is built from the settings when a reply is judged.
 */
#include "protocol/StepCatalogue.h"

#include <string_view>
#include <vector>

#include "protocol/Frames.h"
#include "protocol/Settings.h"

namespace trv4 {

namespace {

// A command frame as it is stored: the BCC is the one of the catalogue, not computed here,
// so a test can check the catalogue against CalcBcc.
std::string Stored(std::string_view command, std::string_view data, char bcc) {
    std::string frame;
    frame += SOH;
    frame += command;
    frame += STX;
    frame += data;
    frame += ETX;
    frame += bcc;
    return frame;
}

// The address serves twice, in the request and as the text the reply must hold. The check byte is
// the XOR of what follows SOH: for step 5, "R1" STX "1:400.0(1)" ETX gives 0x73, 's'. It can equal
// a control byte, as in step 34, where it is 0x03 like ETX.
StepInfo Read(std::uint32_t number, std::string_view address, char bcc) {
    std::string data(address);
    data += "(1)";
    return {number, RequestKind::Stored,         Stored("R1", data, bcc),
            300,    AcceptRule::ContainsStxAddr, std::string(address)};
}

// Unlike Read, this leaves expected empty and takes whatever arrives, so the content must be
// judged by the caller.
StepInfo ArchiveRead(std::uint32_t number, std::string_view address, char bcc) {
    std::string data(address);
    data += "(1)";
    return {number, RequestKind::Stored, Stored("R1", data, bcc), 15000, AcceptRule::AnyReply, {}};
}

StepInfo ArchiveDynamic(std::uint32_t number) {
    return {number, RequestKind::Dynamic, {}, 15000, AcceptRule::AnyReply, {}};
}

std::vector<StepInfo> BuildCatalogue() {
    // A string, because adding the bare character to a literal would be pointer arithmetic.
    const std::string ack(1, ACK);
    return {
        {1, RequestKind::WakeUp, {}, 300, AcceptRule::Always, {}},
        {2, RequestKind::Stored, "/?!\r\n", 300, AcceptRule::Equals, "/Els6EK260\r\n"},
        {3, RequestKind::Stored, ack + "061\r\n", 300, AcceptRule::EqualsP0, {}},
        {4, RequestKind::AccessCodeWrite, {}, 300, AcceptRule::Equals, ack},
        Read(5, "1:400.0", 's'),
        Read(6, "2:173.0", 'q'),
        Read(7, "2:171.0", 's'),
        Read(8, "2:172.0", 'p'),
        Read(9, "2:171.1", 'r'),
        Read(10, "2:172.1", 'q'),
        ArchiveRead(11, "0:V.2", 0x12),
        ArchiveRead(12, "0:V.3", 0x13),
        ArchiveRead(13, "0:V.8", 0x18),
        ArchiveDynamic(14),
        ArchiveDynamic(15),
        ArchiveRead(16, "1:V.2", 0x13),
        ArchiveRead(17, "1:V.3", 0x12),
        ArchiveRead(18, "1:V.8", 0x19),
        ArchiveDynamic(19),
        ArchiveDynamic(20),
        ArchiveRead(21, "2:V.2", 0x10),
        ArchiveRead(22, "2:V.3", 0x11),
        ArchiveRead(23, "2:V.8", 0x1A),
        ArchiveDynamic(24),
        ArchiveDynamic(25),
        ArchiveRead(26, "3:V.2", 0x11),
        ArchiveRead(27, "3:V.3", 0x10),
        ArchiveRead(28, "3:V.8", 0x1B),
        ArchiveDynamic(29),
        ArchiveDynamic(30),
        Read(31, "2:177.0", 'u'),
        Read(32, "2:178.0", 'z'),
        Read(33, "2:179.0", '{'),
        Read(34, "2:17A.0", 0x03),
        Read(35, "1:180.0", '~'),
        Read(36, "2:190.0", 0x7C),
        {99, RequestKind::Stored, ack, 500, AcceptRule::AnyReply, {}},
        {100, RequestKind::Dynamic, {}, 4100, AcceptRule::Equals, ack},
        {101, RequestKind::Dynamic, {}, 4100, AcceptRule::Equals, ack},
    };
}

}  // namespace

std::optional<StepInfo> FindStep(std::uint32_t number) {
    static const std::vector<StepInfo> catalogue = BuildCatalogue();
    for (const StepInfo& step : catalogue) {
        if (step.number == number) return step;
    }
    return std::nullopt;
}

std::string P0Message(const std::string& operand) {
    return BuildCommandFrame("P0", "(" + operand + ")");
}

bool AcceptsReply(const StepInfo& step, const std::string& replyText, std::uint32_t bytesReceived) {
    switch (step.rule) {
        case AcceptRule::Always:
            return true;
        case AcceptRule::Equals:
            return replyText == step.expected;
        case AcceptRule::EqualsP0:
            // The operand is fetched for each reply, so an override takes effect at once.
            return replyText == P0Message(ExpectedP0Operand());
        case AcceptRule::ContainsStxAddr:
            // Bytes before STX are tolerated, and what follows the address is not looked at.
            return replyText.find(STX + step.expected) != std::string::npos;
        case AcceptRule::AnyReply:
            // Goes by the count, not the text: a reply that starts with a zero byte has an empty
            // text but still passes.
            return bytesReceived > 0;
    }
    return false;
}

}  // namespace trv4
