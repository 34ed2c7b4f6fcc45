#pragma once

#include "reading/ReaderWindow.h"
#include "reading/ReaderWindowAdapter.h"
#include "reading/ReadingContext.h"
#include "reading/ReadingEnd.h"
#include "reading/ReadingRunner.h"
#include "records/ArchiveKinds.h"

namespace trv4 {

// The five reading procedures of the main window: the readers on the window's context, with
// the window's controls for their inputs and display. Each returns when its reading has ended
// in any way; the outcome tells a caller how. Main thread only.
class ReadingProcedures {
public:
    ReadingProcedures(ReaderWindow& window, ReadingContext& context)
        : adapter_(window), runner_(adapter_, adapter_, context) {}

    ReadingOutcome ReadCurrentData() { return OutcomeOf(runner_.ReadCurrentData()); }
    ReadingOutcome ReadHourlyArchive() { return ReadArchive(kHourlyArchive); }
    ReadingOutcome ReadArchive(int archive) { return OutcomeOf(runner_.ReadArchive(archive)); }

    // See ReadingRunner::OpenSession.
    void OpenSession() { runner_.OpenSession(); }
    // Closes a port that HoldPort kept open.
    void ReleasePort() { runner_.ReleasePort(); }

private:
    ReaderWindowAdapter adapter_;
    ReadingRunner runner_;
};

}  // namespace trv4
