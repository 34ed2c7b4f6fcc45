/*
 * Works on records already split into fields: it collects the situation texts that the status
 * fields call for, and builds the time and identity of a record. Missing fields are read as empty
 * text, so short records need no separate handling.
 */
#include "records/ArchiveTable.h"

#include "records/ArchiveKinds.h"

namespace trv4 {

std::vector<std::string> AbnormalSituationTexts(const std::vector<std::string>& fields,
                                                const StatusTables& tables) {
    const auto field = [&fields](std::size_t k) {
        return k <= fields.size() ? fields[k - 1] : std::string();
    };
    std::vector<std::string> texts;
    const std::string system = field(12);
    // This code ends the check at once, whatever the channel and sensor fields say.
    if (system == "00") return texts;
    // "80" only announces that something is wrong, so it adds no text itself and leaves the naming
    // to the fields below.
    if (system != "80") texts.push_back(StatusText(tables.SystemStatusList, system));
    if (field(8) == "1") texts.emplace_back("Канал измерения объема 1 неисправен");
    if (field(9) == "1") texts.emplace_back("Канал измерения объема 2 неисправен");
    if (const std::string pressure = field(10); pressure == "1")
        texts.push_back(StatusText(tables.PressureStatusList, pressure));
    if (const std::string temperature = field(11); temperature == "1")
        texts.push_back(StatusText(tables.TemperatureStatusList, temperature));
    return texts;
}

}  // namespace trv4

namespace trv4 {

std::string RecordTime(const std::vector<std::string>& fields, int archive) {
    const std::size_t index = RecordTimeField(archive);
    return index < fields.size() ? fields[index] : std::string();
}

std::string RecordIdentity(const std::vector<std::string>& fields, int archive) {
    std::string identity = RecordTime(fields, archive);
    // Gives for example "2024-03-01,10:00:00#17".
    if (archive == kChangesArchive && !fields.empty()) identity += "#" + fields[0];
    return identity;
}

}  // namespace trv4
