#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace trv4 {

// How a reading ended. Stopped wins over a failure that the stop caused. Incomplete: an archive
// read to its end holds fewer records than the meter announced for the period. TooManyRecords:
// a failure, the archive went on past its announced count and what it may add while read.
enum class ReadingOutcome { Completed, Failed, Stopped, PortNotOpened, Incomplete, TooManyRecords };

// The end of a reading with its reason, finer than ReadingOutcome: a failure says at which step
// of the exchange it came, a lost carrier and a call that did not come about are told apart from
// a silent meter and a port that would not open.
enum class ReadingEndKind {
    Completed,
    Incomplete,
    Failed,  // failedStep: the step whose reply failed it; nothing when no step did
    Stopped,
    CarrierLost,
    CallFailed,
    TooManyRecords,
    PortNotOpened,
};

struct ReadingEnd {
    ReadingEndKind kind = ReadingEndKind::Completed;
    std::optional<std::uint32_t> failedStep;
    // What the user is told, as the window tells it: the message box of a failure, the counts of
    // an incomplete archive; empty otherwise. UTF-8.
    std::string text;
    // The status panel's last text ("Чтение ... завершено." and the like). UTF-8.
    std::string statusText;
};

// The coarser outcome of an end: a lost carrier is a failure, a failed call a port not opened.
ReadingOutcome OutcomeOf(const ReadingEnd& end);

}  // namespace trv4
