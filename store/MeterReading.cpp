#include "store/MeterReading.h"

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
    }
    return "failed";
}

std::optional<RunResult> RunResultOf(const std::string& text) {
    for (RunResult result :
         {RunResult::Completed, RunResult::Failed, RunResult::Stopped, RunResult::PortNotOpened}) {
        if (text == RunResultText(result)) return result;
    }
    return std::nullopt;
}

std::size_t RecordTimeField(int archive) {
    return archive == 3 ? 4 : 6;
}

std::string RecordTimeKey(const std::vector<std::string>& fields, int archive) {
    const std::size_t index = RecordTimeField(archive);
    if (index >= fields.size()) return std::string();
    std::string key = fields[index];
    // "YYYY-MM-DD,hh:mm:ss": digits everywhere but the separators.
    constexpr std::string_view kShape = "dddd-dd-dd,dd:dd:dd";
    bool shaped = key.size() == kShape.size();
    for (std::size_t i = 0; shaped && i < key.size(); ++i) {
        const bool digit = key[i] >= '0' && key[i] <= '9';
        shaped = kShape[i] == 'd' ? digit : key[i] == kShape[i];
    }
    if (shaped) key[10] = ' ';
    return key;
}

}  // namespace trv4
