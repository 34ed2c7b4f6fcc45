/*
 * Winds up a reading, whether it ended by itself or was stopped, and turns context.Result into a
 * result file. The page shown now picks the form: captions paired with values for the current
 * data, or the listing as it stands for an archive. FinishRead works in steps whose order matters,
 * since the text written depends on the clock having been stopped first.
 */
#include "reading/FinishRead.h"

#include <chrono>
#include <exception>

#include "output/ResultFiles.h"
#include "platform/ProgramName.h"
#include "reading/ReadingContext.h"
#include "reading/ReadingControls.h"
#include "reading/ReadingObserver.h"
#include "reading/ShownResult.h"
#include "records/CaptionTexts.h"

namespace trv4 {
namespace {

void WriteReadingResult(ReadingObserver& observer, const ReadingControls& controls,
                        ReadingContext& context) {
    // One instant serves both the date in the text and the file name, so the two cannot disagree.
    const auto now = std::chrono::system_clock::now();
    const int serial = SerialNumberOf(controls.SerialNumberText());
    const std::string readingDate = ReadingDate(now, context.Formats);
    if (controls.ActivePage() == 0) {
        const std::vector<std::string> captions(kCurrentDataCaptions.begin(),
                                                kCurrentDataCaptions.end());
        const std::vector<std::string> values(context.Result.values.begin(),
                                              context.Result.values.end());
        const auto lines = CurrentDataLines(serial, captions, values, readingDate);
        if (context.WriteResultFiles)
            context.WrittenFiles.push_back(
                {WriteNewResultFile(
                     MakeResultFileName(serial, ResultKind::Current, now, context.WorkingFolder),
                     lines),
                 ResultKind::Current});
        return;
    }
    // Both closing lines join the listing before the file is written from it, so the file ends
    // with them too.
    if (context.Exchange.StopRequested)
        AddListingLine(observer, context.Result,
                       "Чтение прервано (" + controls.ElapsedText() + ").");
    AddListingLine(observer, context.Result, "Дата считывания: " + readingDate + ".");
    if (!context.WriteResultFiles) return;
    const ResultKind kind = ArchiveResultKind(controls.ArchiveIndex());
    // The entry is added only once the write has returned; if the write throws, WrittenFiles stays
    // as it was.
    context.WrittenFiles.push_back(
        {WriteNewResultFile(MakeResultFileName(serial, kind, now, context.WorkingFolder),
                            context.Result.listing),
         kind});
}

}  // namespace

void FinishRead(ReadingObserver& observer, ReadingControls& controls, ReadingContext& context) {
    observer.TitleText(kProgramName);
    controls.StopElapsedClock();
    if (!context.HoldPort && context.Port) {
        context.Port->HangUp();  // a call's dialog and its record before the port goes
        context.Port.reset();
    }
    // Kept rather than left to escape, so that the Start action comes back before the caller sees
    // the error.
    std::exception_ptr failure;
    try {
        WriteReadingResult(observer, controls, context);
    } catch (...) {
        failure = std::current_exception();
    }
    observer.ReadActionShown(ReadAction::Start);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace trv4
