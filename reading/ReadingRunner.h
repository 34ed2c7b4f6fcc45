#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "reading/ReadingContext.h"
#include "reading/ReadingControls.h"
#include "reading/ReadingEnd.h"
#include "reading/ReadingObserver.h"

namespace trv4 {

// Whether a Start keeps such a port open across its readings (ReadingContext::HoldPort): a
// network port, where each connection costs a connect and a wake-up of the device server.
bool HoldsPortBetweenReadings(const std::string& portName);
// The same for a port that may dial: a call is held too, so that one Start is one call.
bool HoldsPortBetweenReadings(const std::string& portName, const DialSettings& dial);

// The readers of current data and of the archives and the frame they run in, on a context,
// taking their inputs from controls and telling an observer. Each returns when its reading has
// ended in any way: failures are reported (status panel, listing line, Failure unless stopped)
// and never escape. Thread of the reading.
class ReadingRunner {
public:
    ReadingRunner(ReadingObserver& observer, ReadingControls& controls, ReadingContext& context);

    ReadingEnd ReadCurrentData();
    // Archive 0 hourly, 1 daily, 2 monthly, 3 parameter changes; any other reads nothing and
    // counts as failed.
    ReadingEnd ReadArchive(int archive);

    // Signs on and writes the access code, falling back to the derived, then the listed or a
    // typed code. Raises ReadingFailure with the text for the user; PortOpenFailure, before any
    // exchange, when the port could not be opened.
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
        std::function<void()> prepare;      // before the session: labels or listing heading
        std::function<void()> read;         // after the session is open
        std::function<void()> closeBefore;  // first part of the end block (report of the hourly)
        std::function<void()> afterFinish;  // after the stop/completion text
        std::function<void(const std::string&)> onFailure;  // after the failure text
        // After the end block: a text when the reading completed with records missing.
        std::function<std::optional<std::string>()> incomplete;
    };
    ReadingEnd RunFrame(const FrameTexts& texts, const FrameHooks& hooks);
    void OpenPort();
    // Runs steps on the reading's port; remembers the last of them as the step whose reply the
    // reading judges next, for a failure to name.
    ExchangeResult RunSteps(std::uint32_t first, std::uint32_t last, std::int32_t tries);
    std::optional<std::string> AskAccessCode();
    void SetPanel(int panel, const std::string& text);
    std::string Elapsed() const { return controls_.ElapsedText(); }

    ReadingObserver& observer_;
    ReadingControls& controls_;
    ReadingContext& context_;
    std::string stateText_;  // panel 2 as last set
    std::optional<std::uint32_t> judgedStep_;
    bool codeWithheld_ = false;  // the frame asked for a code the context withholds
};

}  // namespace trv4
