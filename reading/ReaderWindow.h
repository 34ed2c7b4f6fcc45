#pragma once

#include <optional>
#include <string>

#include "reading/ReadAction.h"

namespace trv4 {

class LogSink;

// The main window's controls as the reading procedures (ReadingProcedures) use them: the window
// side of the adapter between the readers' observer and controls and the described window. The
// Qt window implements it; tests implement it without widgets. All texts UTF-8. Main thread only.
class ReaderWindow {
public:
    virtual ~ReaderWindow() = default;

    // Inputs, read when a reader or FinishRead needs them (never remembered from Start).
    virtual std::string SerialNumberText() const = 0;  // Edit1
    virtual std::string PortNameText() const = 0;      // ComboBox1
    virtual int ActivePage() const = 0;                // PageControl1: 0 current data, 1 archives
    virtual int ArchiveIndex() const = 0;              // ComboBox2 item index
    virtual std::string ArchiveName() const = 0;       // ComboBox2 text

    // What the reading's result shows (ReadingResult), changed as the result changes.
    // The archive page's listing (Memo1).
    virtual void ClearListing() = 0;
    virtual void AddListingLine(const std::string& line) = 0;
    // Current-data rows 0..6: the value labels beside the captions (JvLabel2, 4, ..., 14).
    virtual void ShowCurrentValue(int row, const std::string& text) = 0;

    // StatusBar1 panels 0..2.
    virtual std::string PanelText(int panel) const = 0;
    virtual void SetPanelText(int panel, const std::string& text) = 0;
    // Widens the panel to the text's width in the status bar's font plus 8 pixels when it is
    // narrower; never shrinks it.
    virtual void FitPanelToText(int panel, const std::string& text) = 0;
    // Records read of the count announced, after each record of an archive (panel 1 shows the
    // same as text); for a display that draws progress its own way.
    virtual void ArchiveProgress(int /*read*/, int /*total*/) {}

    virtual std::string AppTitle() const = 0;
    virtual void SetAppTitle(const std::string& title) = 0;
    virtual void SetReadAction(ReadAction action) = 0;
    virtual void StopTimer() = 0;  // Timer1 disabled; panel 0 keeps its text

    // Error message box: caption the application title, error icon, OK.
    virtual void ShowError(const std::string& text) = 0;
    // A reading that completed but holds fewer records than the meter announced: the text with
    // the counts. The window shows it in the status and the listing already; a console tells.
    virtual void ShowWarning(const std::string& /*text*/) {}
    // Input box for the access code; nothing when cancelled.
    virtual std::optional<std::string> AskAccessCode() = 0;

    // Where the port's log lines go.
    virtual LogSink* LogWindow() = 0;
};

}  // namespace trv4
