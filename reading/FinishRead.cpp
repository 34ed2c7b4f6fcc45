#include "reading/FinishRead.h"

#include <chrono>
#include <exception>

#include "output/ResultFiles.h"
#include "platform/ProgramName.h"
#include "reading/ReaderWindow.h"
#include "reading/ReadingContext.h"

namespace trv4 {
namespace {

constexpr int kCurrentDataRows = 7;

void WriteReadingResult(ReaderWindow& window, ReadingContext& context) {
    const auto now = std::chrono::system_clock::now();
    const int serial = SerialNumberOf(window.SerialNumberText());
    const std::string readingDate = ReadingDate(now, context.Formats);
    if (window.ActivePage() == 0) {
        std::vector<std::string> captions, values;
        for (int row = 0; row < kCurrentDataRows; ++row) {
            captions.push_back(window.CaptionLabel(row));
            values.push_back(window.ValueLabel(row));
        }
        const auto lines = CurrentDataLines(serial, captions, values, readingDate);
        context.WrittenFiles.push_back(WriteNewResultFile(
            MakeResultFileName(serial, ResultKind::Current, now, context.WorkingFolder), lines));
        return;
    }
    if (context.Exchange.StopRequested)
        window.AddMemoLine("Чтение прервано (" + window.PanelText(0) + ").");
    window.AddMemoLine("Дата считывания: " + readingDate + ".");
    context.WrittenFiles.push_back(
        WriteNewResultFile(MakeResultFileName(serial, ArchiveResultKind(window.ArchiveIndex()), now,
                                              context.WorkingFolder),
                           window.MemoLines()));
}

}  // namespace

void FinishRead(ReaderWindow& window, ReadingContext& context) {
    window.SetAppTitle(kProgramName);
    window.StopTimer();
    context.Port.reset();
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
