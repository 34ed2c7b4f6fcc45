#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "reading/ReaderWindow.h"
#include "reading/ReadingContext.h"

namespace trv4 {

// How a reading ended. Stopped wins over a failure that the stop caused. Incomplete: an archive
// read to its end holds fewer records than the meter announced for the period. TooManyRecords:
// a failure, the archive went on past its announced count and what it may add while read.
enum class ReadingOutcome { Completed, Failed, Stopped, PortNotOpened, Incomplete, TooManyRecords };

// Whether a Start keeps such a port open across its readings (ReadingContext::HoldPort): a
// network port, where each connection costs a connect and a wake-up of the device server.
bool HoldsPortBetweenReadings(const std::string& portName);
// The same for a port that may dial: a call is held too, so that one Start is one call.
bool HoldsPortBetweenReadings(const std::string& portName, const DialSettings& dial);

// The five reading procedures of the main window and the frame they run in. Each returns when
// its reading has ended in any way: failures are reported through the window (status panel,
// memo line, message box unless stopped) and never escape; the outcome tells a caller without
// a window how it ended. Main thread only.
class ReadingProcedures {
public:
    ReadingProcedures(ReaderWindow& window, ReadingContext& context);

    ReadingOutcome ReadCurrentData();
    ReadingOutcome ReadHourlyArchive() { return ReadArchive(0); }
    // Archive 0 hourly, 1 daily, 2 monthly, 3 parameter changes; any other reads nothing and
    // counts as failed.
    ReadingOutcome ReadArchive(int archive);

    // Signs on and writes the access code, falling back to the derived and then a typed code.
    // Raises ReadingFailure with the text for the user; PortOpenFailure, before any exchange,
    // when the port could not be opened.
    void OpenSession();

    // Closes a port that HoldPort kept open.
    void ReleasePort();

private:
    struct FrameTexts {
        std::string busy;
        std::string stopped;
        std::string completed;
        std::string failed;
    };
    struct FrameHooks {
        std::function<void()> prepare;      // before the session: labels or memo heading
        std::function<void()> read;         // after the session is open
        std::function<void()> closeBefore;  // first part of the end block (report of the hourly)
        std::function<void()> afterFinish;  // after the stop/completion text
        std::function<void(const std::string&)> onFailure;  // after the failure text
        // After the end block: a text when the reading completed with records missing.
        std::function<std::optional<std::string>()> incomplete;
    };
    ReadingOutcome RunFrame(const FrameTexts& texts, const FrameHooks& hooks);
    void OpenPort();

    ReaderWindow& window_;
    ReadingContext& context_;
};

}  // namespace trv4
