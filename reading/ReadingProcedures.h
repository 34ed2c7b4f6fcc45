#pragma once

#include <functional>
#include <string>
#include <vector>

#include "reading/ReaderWindow.h"
#include "reading/ReadingContext.h"

namespace trv4 {

// The five reading procedures of the main window and the frame they run in. Each returns when
// its reading has ended in any way: failures are reported through the window (status panel,
// memo line, message box unless stopped) and never escape. Main thread only.
class ReadingProcedures {
public:
    ReadingProcedures(ReaderWindow& window, ReadingContext& context);

    void ReadCurrentData();
    void ReadHourlyArchive() { ReadArchive(0); }
    void ReadDailyArchive() { ReadArchive(1); }
    void ReadMonthlyArchive() { ReadArchive(2); }
    void ReadChangesArchive() { ReadArchive(3); }
    // Archive 0 hourly, 1 daily, 2 monthly, 3 parameter changes.
    void ReadArchive(int archive);

    // Signs on and writes the access code, falling back to the derived and then a typed code.
    // Raises ReadingFailure with the text for the user.
    void OpenSession();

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
    };
    void RunFrame(const FrameTexts& texts, const FrameHooks& hooks);
    void OpenPort();

    ReaderWindow& window_;
    ReadingContext& context_;
};

}  // namespace trv4
