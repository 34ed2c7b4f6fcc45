#include "poll/batch/PollSummary.h"

#include "reading/ElapsedText.h"
#include "records/ArchiveKinds.h"

namespace trv4::poll {

bool Completed(const MeterOutcome& outcome) {
    return outcome.result == RunResult::Completed && outcome.storeError.empty() &&
           outcome.fileError.empty();
}

std::string SummaryLine(const MeterEntry& meter, const MeterOutcome& outcome) {
    std::string line = std::to_string(meter.serialNumber);
    if (!meter.label.empty()) line += " (" + meter.label + ")";
    if (meter.dial.empty()) {
        line += " " + meter.port + ": ";
    } else {
        line += " dial " + meter.dial + (meter.port.empty() ? "" : " via " + meter.port) + ": ";
    }
    if (!outcome.notRead.empty()) return line + "not read: " + outcome.notRead;
    line += std::string(StoredTextOf(kRunResults, outcome.result));
    if (!outcome.failureText.empty()) line += ": " + outcome.failureText;
    std::string read;
    if (outcome.currentRead) read = "current";
    for (std::size_t k = 0; k < kArchiveKinds.size(); ++k) {
        if (outcome.saved.newRecords[k] < 0) continue;
        read += (read.empty() ? "" : ", ") + std::string(kArchiveKinds[k].stored) + " +" +
                std::to_string(outcome.saved.newRecords[k]);
        for (const ArchiveOutcome& archive : outcome.archives) {
            if (archive.archive != static_cast<int>(k) ||
                archive.result != ArchiveResult::Incomplete)
                continue;
            read += " (incomplete: " + std::to_string(archive.received) + " of " +
                    std::to_string(archive.announced) + " records arrived)";
        }
    }
    if (!read.empty()) line += "; " + read;
    for (std::size_t k = 0; k < 4; ++k) {
        const auto& future = outcome.saved.futureAdded[k];
        if (future.empty()) continue;
        line += "; " + std::string(kArchiveKinds[k].stored) + " record" +
                (future.size() > 1 ? "s" : "") +
                " dated past the meter's clock, kept but not polled from: ";
        for (std::size_t i = 0; i < future.size(); ++i) line += (i > 0 ? ", " : "") + future[i];
    }
    if (!outcome.calls.empty()) {
        // What each call cost: its result, its modem, how long it was up.
        line += outcome.calls.size() == 1 ? "; call: " : "; calls: ";
        for (std::size_t i = 0; i < outcome.calls.size(); ++i) {
            const CallRecord& call = outcome.calls[i];
            line += (i > 0 ? ", " : "") + std::string(StoredTextOf(kCallOutcomes, call.Outcome)) +
                    " on " + call.Modem;
            if (call.Connected)
                line += " for " + ClockText(std::chrono::duration_cast<std::chrono::seconds>(
                                      call.Length + std::chrono::milliseconds(500)));
        }
    }
    if (!outcome.storeError.empty()) line += "; not kept: " + outcome.storeError;
    if (!outcome.fileError.empty()) line += "; file not written: " + outcome.fileError;
    return line;
}

std::string TotalsLine(const std::vector<MeterOutcome>& outcomes) {
    std::size_t completed = 0;
    for (const MeterOutcome& outcome : outcomes) completed += Completed(outcome) ? 1 : 0;
    return std::to_string(outcomes.size()) + " meters: " + std::to_string(completed) +
           " completed, " + std::to_string(outcomes.size() - completed) + " not completed";
}

}  // namespace trv4::poll
