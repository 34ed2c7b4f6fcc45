#pragma once

#include <optional>
#include <string>

#include "reading/ReadAction.h"

namespace trv4 {

struct ArchiveReading;
struct CurrentDataReading;

// What a reading tells as it goes: what a window shows live (the listing, the current values,
// the status panels, the title), progress, the prompt for an access code, and each reading's
// typed result once it has ended. Every method does nothing unless overridden. All texts UTF-8.
// Called on the thread that runs the reading.
class ReadingObserver {
public:
    virtual ~ReadingObserver() = default;

    // A reading begins: of current data (no archive) or of the archive given.
    virtual void ReadingBegins(std::optional<int> /*archive*/) {}
    // A reading has ended in any way; its files are written and its log lines stored.
    virtual void CurrentDataRead(const CurrentDataReading& /*reading*/) {}
    virtual void ArchiveRead(const ArchiveReading& /*reading*/) {}

    // The archive listing, line by line as its result file will hold it.
    virtual void ListingCleared() {}
    virtual void ListingLine(const std::string& /*line*/) {}
    // Current-data rows 0..6 in the order of kCurrentDataCaptions.
    virtual void CurrentValue(int /*row*/, const std::string& /*text*/) {}
    // Status panels 0..2: 0 the elapsed time (its host's clock), 1 the records read, 2 the state.
    virtual void PanelText(int /*panel*/, const std::string& /*text*/) {}
    // A panel that should be at least as wide as the text.
    virtual void PanelFitted(int /*panel*/, const std::string& /*text*/) {}
    // After each record of an archive: read of the count announced.
    virtual void ArchiveProgress(int /*archive*/, int /*read*/, int /*total*/) {}
    virtual void TitleText(const std::string& /*title*/) {}
    virtual void ReadActionShown(ReadAction /*action*/) {}

    // A failure the user is told of (a window's message box); not for a stopped reading.
    virtual void Failure(const std::string& /*text*/) {}
    // A reading that completed with fewer records than announced: the text with the counts.
    virtual void Warning(const std::string& /*text*/) {}
    // The access code as a person types it when neither the given nor the derived one is taken;
    // nothing when none is typed (the reading ends).
    virtual std::optional<std::string> AccessCodeAsked() { return std::nullopt; }

    // One line of the exchange log as posted (code page 1251): from any thread, the receive
    // thread's included, and at once, before the engine stores it.
    virtual void LogLine(const std::string& /*line*/) {}
};

}  // namespace trv4
