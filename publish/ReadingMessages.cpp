/*
 * Turns one stored run into the ordered list of MQTT messages that report it. The topic base comes
 * from the prefix and the meter's serial number. Each JSON object starts from the same meter
 * header and then gets its own fields: the current values first, then the records archive by
 * archive, then the status. The list depends only on the run and the prefix, with no clock or kept
 * state, so a count of messages already sent still points at the same place when the list is built
 * again.
 */
#include "publish/ReadingMessages.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "records/ArchiveKinds.h"
#include "store/FieldNumber.h"
#include "store/StoredText.h"

namespace trv4 {
namespace {

using Json = nlohmann::ordered_json;

std::string UtcIsoText(std::chrono::system_clock::time_point when) {
    // Index 10 is the blank between date and time: "2024-03-05 10:20:30" becomes
    // "2024-03-05T10:20:30Z".
    std::string text = UtcText(when);  // "yyyy-mm-dd hh:mm:ss"
    text[10] = 'T';
    return text + 'Z';
}

// The text as read and, when it holds one, its number.
Json Value(const std::string& text) {
    // A text that holds no number gives a JSON null, not 0, so a reader can tell the two apart;
    // callers send the text beside it.
    const auto number = NumberOfField(text);
    return number ? Json(*number) : Json(nullptr);
}

Json Meter(const PendingRun& run) {
    return Json{{"serial", run.reading.meter.serialNumber},
                {"year", run.reading.meter.year},
                {"label", run.reading.meter.label}};
}

std::string Dump(const Json& json) {
    // Meter texts are UTF-8; anything else is replaced rather than refused.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::vector<OutgoingMessage> ReadingMessages(const PendingRun& run, const std::string& prefix) {
    const MeterReading& reading = run.reading;
    const std::string base = prefix + "/" + std::to_string(reading.meter.serialNumber) + "/";
    std::vector<OutgoingMessage> messages;
    // A run without current values gets no message for them, so its first record, or its status,
    // is then message 0.
    if (!reading.current.empty()) {
        Json values = Json::array();
        for (const CurrentValue& value : reading.current) {
            values.push_back(
                {{"caption", value.caption}, {"text", value.text}, {"value", Value(value.text)}});
        }
        Json message = Meter(run);
        message["run"] = run.runId;
        message["read_at"] = UtcIsoText(reading.ended);
        message["values"] = std::move(values);
        messages.push_back({base + "current", Dump(message), true});
    }
    // Filled while the records are walked but sent with the status, which therefore has to be
    // built after this loop.
    Json newRecords = Json::object();
    for (const StoredArchive& archive : reading.archives) {
        // The archives this run added records to (one read with nothing new is not named).
        if (!archive.records.empty())
            newRecords[ArchiveWord(archive.archive)] = archive.records.size();
        for (const StoredRecord& record : archive.records) {
            Json fields = Json::array();
            for (std::size_t i = 0; i < record.fields.size(); ++i) {
                // There may be fewer names or units than fields; the missing ones go out as empty
                // strings instead of reading past the end.
                fields.push_back(
                    {{"name", i < archive.names.size() ? archive.names[i] : std::string()},
                     {"unit", i < archive.units.size() ? archive.units[i] : std::string()},
                     {"text", record.fields[i]},
                     {"value", Value(record.fields[i])}});
            }
            Json message = Meter(run);
            message["run"] = run.runId;
            message["archive"] = ArchiveWord(archive.archive);
            message["time"] = record.time;
            message["fields"] = std::move(fields);
            if (archive.archive == kHourlyArchive) message["abnormal"] = record.abnormal;
            messages.push_back({base + ArchiveWord(archive.archive), Dump(message), false});
        }
    }
    Json status = Meter(run);
    status["run"] = run.runId;
    status["result"] = std::string(StoredTextOf(kRunResults, reading.result));
    status["port"] = reading.port;
    status["started"] = UtcIsoText(reading.started);
    status["ended"] = UtcIsoText(reading.ended);
    if (!reading.failureText.empty()) status["failure"] = reading.failureText;
    status["new_records"] = std::move(newRecords);
    // Added for every run, failed ones too, so the list is never empty and its last message is the
    // status. Without new records, new_records is an empty object.
    messages.push_back({base + "status", Dump(status), true});
    return messages;
}

}  // namespace trv4
