/*
 * Folds the detailed reading ends into the coarser outcomes that decide, for instance, whether
 * further readings go on.
 */
#include "reading/ReadingEnd.h"

namespace trv4 {

ReadingOutcome OutcomeOf(const ReadingEnd& end) {
    switch (end.kind) {
        case ReadingEndKind::Completed:
            return ReadingOutcome::Completed;
        case ReadingEndKind::Incomplete:
            return ReadingOutcome::Incomplete;
        case ReadingEndKind::Stopped:
            return ReadingOutcome::Stopped;
        case ReadingEndKind::TooManyRecords:
            return ReadingOutcome::TooManyRecords;
        case ReadingEndKind::CallFailed:
        case ReadingEndKind::PortNotOpened:
            return ReadingOutcome::PortNotOpened;
        // These leave the switch for the shared return below, which also gives Failed for a value
        // outside the enumerators.
        case ReadingEndKind::Failed:
        case ReadingEndKind::CarrierLost:
            break;
    }
    return ReadingOutcome::Failed;
}

}  // namespace trv4
