/*
 * Turns run and archive results into the texts stores keep and back, and derives the time and
 * number that together identify a record. The reverse lookups compare against the forward
 * functions, so each text is written in one place only. The key functions do not fail on odd
 * input: they fall back to an empty text, the raw field or 0.
 */
#include "store/MeterReading.h"

#include <string_view>

namespace trv4 {

const char* RunResultText(RunResult result) {
    switch (result) {
        case RunResult::Completed:
            return "completed";
        case RunResult::Failed:
            return "failed";
        case RunResult::Stopped:
            return "stopped";
        case RunResult::PortNotOpened:
            return "port-not-opened";
        case RunResult::Incomplete:
            return "incomplete";
    }
    // Reached only by a value outside the enumeration.
    return "failed";
}

std::optional<RunResult> RunResultOf(const std::string& text) {
    // Listed by hand: a result missing here could be written but not read back.
    for (RunResult result : {RunResult::Completed, RunResult::Failed, RunResult::Stopped,
                             RunResult::PortNotOpened, RunResult::Incomplete}) {
        if (text == RunResultText(result)) return result;
    }
    return std::nullopt;
}

const char* ArchiveResultText(ArchiveResult result) {
    switch (result) {
        case ArchiveResult::Completed:
            return "completed";
        case ArchiveResult::Incomplete:
            return "incomplete";
        case ArchiveResult::Failed:
            return "failed";
        case ArchiveResult::Stopped:
            return "stopped";
    }
    return "failed";
}

std::optional<ArchiveResult> ArchiveResultOf(const std::string& text) {
    for (ArchiveResult result : {ArchiveResult::Completed, ArchiveResult::Incomplete,
                                 ArchiveResult::Failed, ArchiveResult::Stopped}) {
        if (text == ArchiveResultText(result)) return result;
    }
    return std::nullopt;
}

std::string RecordTimeKey(const std::vector<std::string>& fields, int archive) {
    const std::size_t index = RecordTimeField(archive);
    if (index >= fields.size()) return std::string();
    std::string key = fields[index];
    // "YYYY-MM-DD,hh:mm:ss": digits everywhere but the separators.
    constexpr std::string_view kShape = "dddd-dd-dd,dd:dd:dd";
    // A wrong length stops the loop before it starts, so kShape is not read past its end.
    bool shaped = key.size() == kShape.size();
    for (std::size_t i = 0; shaped && i < key.size(); ++i) {
        const bool digit = key[i] >= '0' && key[i] <= '9';
        shaped = kShape[i] == 'd' ? digit : key[i] == kShape[i];
    }
    // Position 10 is the comma: "2024-03-01,05:00:00" becomes "2024-03-01 05:00:00".
    if (shaped) key[10] = ' ';
    return key;
}

long long RecordNumberKey(const std::vector<std::string>& fields, int archive) {
    if (archive != kChangesArchive || fields.empty()) return 0;
    const std::string& text = fields[0];
    // Eighteen digits fit a signed 64-bit number, so stoll cannot throw. Leading zeros vanish:
    // "0012" gives 12.
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoll(text);
}

}  // namespace trv4
