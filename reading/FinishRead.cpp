#include "reading/FinishRead.h"

#include <chrono>
#include <exception>

#include "output/ResultFiles.h"
#include "platform/ProgramName.h"
#include "reading/ReaderWindow.h"
#include "reading/ReadingContext.h"
#include "reading/ShownResult.h"
#include "records/CaptionTexts.h"

namespace trv4 {
namespace {

void WriteReadingResult(ReaderWindow& window, ReadingContext& context) {
    const auto now = std::chrono::system_clock::now();
    const int serial = SerialNumberOf(window.SerialNumberText());
    const std::string readingDate = ReadingDate(now, context.Formats);
    if (window.ActivePage() == 0) {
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
    if (context.Exchange.StopRequested)
        AddListingLine(window, context.Result, "Чтение прервано (" + window.PanelText(0) + ").");
    AddListingLine(window, context.Result, "Дата считывания: " + readingDate + ".");
    if (!context.WriteResultFiles) return;
    const ResultKind kind = ArchiveResultKind(window.ArchiveIndex());
    context.WrittenFiles.push_back(
        {WriteNewResultFile(MakeResultFileName(serial, kind, now, context.WorkingFolder),
                            context.Result.listing),
         kind});
}

}  // namespace

void FinishRead(ReaderWindow& window, ReadingContext& context) {
    window.SetAppTitle(kProgramName);
    window.StopTimer();
    if (!context.HoldPort) context.Port.reset();
    std::exception_ptr failure;
    try {
        WriteReadingResult(window, context);
    } catch (...) {
        failure = std::current_exception();
    }
    window.SetReadAction(ReadAction::Start);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace trv4
