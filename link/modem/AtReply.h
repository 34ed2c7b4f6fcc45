#pragma once

// What a Hayes modem answers to AT commands, read from the bytes it sends: pure functions.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace trv4 {

enum class AtResult { Ok, Connect, NoCarrier, Error, NoDialtone, Busy, NoAnswer, CmeError };

struct AtReply {
    AtResult Result = AtResult::Ok;
    std::string Line;  // the result line as the modem sent it, e.g. "CONNECT 9600"
    // Bytes up to and including the line's end: what the reply used up.
    std::size_t Length = 0;
};

// The first final result code among the lines of bytes, verbose ("OK", "+CME ERROR: 10") or
// numeric ("0"); echoed commands, information lines and blank lines are passed over. Only a
// line ended by CR or LF counts: nothing while the code is still arriving.
std::optional<AtReply> FindFinalResult(std::string_view bytes);

// Where the modem's "NO CARRIER" starts in bytes received during a call (the call is over),
// or npos. Meter frames never hold a line of that text.
std::size_t FindCarrierLoss(std::string_view bytes);

// The person's text for a result that is not the one wanted, a sentence in Russian (UTF-8).
std::string AtResultText(const AtReply& reply);

}  // namespace trv4
