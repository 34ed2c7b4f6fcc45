/*
 * Builds the text a Prometheus scrape reads, from one QueryCounts call and two numbers the caller
 * hands in. MetricsText first turns archive numbers into words, then appends one labelled family
 * after another through Family, which leans on LabelValue and Value for the samples. The two
 * metrics without labels are written by hand at the end. An exception from QueryCounts is not
 * caught here, so a failed query gives no partial text.
 */
#include <cstdio>

#include "records/ArchiveKinds.h"
#include "web/ConsoleQueries.h"
#include "web/Pages.h"
#include "web/TimeText.h"

namespace trv4::web {
namespace {

// Seventeen significant digits let a double be read back exactly, while whole counts stay short:
// 12 gives "12", 0.1 gives "0.10000000000000001".
std::string Value(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// A label value as the text format wants it: backslash, quote and line end escaped.
std::string LabelValue(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

void Family(std::string& out, const char* name, const char* type, const char* help,
            const char* label, const std::vector<Counted>& values) {
    // The heading is written even when values is empty, so a family without samples is still
    // declared. A sample then looks like trv4_calls_total{result="failed"} 3.
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    for (const Counted& value : values)
        out += std::string(name) + "{" + label + "=\"" + LabelValue(value.label) + "\"} " +
               Value(value.value) + "\n";
}

}  // namespace

std::string MetricsText(SqlSource& db, long long storeErrors, std::time_t now) {
    StoreCounts counts = QueryCounts(db);
    for (Counted& archive : counts.records) {
        // The label arrives as the archive's number in text; a number outside 0 to kArchiveCount -
        // 1 stays as it is.
        const int number = std::atoi(archive.label.c_str());
        if (number >= 0 && number < kArchiveCount) archive.label = ArchiveWord(number);
    }
    std::string out;
    Family(out, "trv4_readings_total", "counter", "Readings kept in the store, by result.",
           "result", counts.runs);
    Family(out, "trv4_records_total", "counter", "Archive records kept, by archive.", "archive",
           counts.records);
    Family(out, "trv4_calls_total", "counter", "Calls placed by the modems, by result.", "result",
           counts.calls);
    Family(out, "trv4_call_seconds_total", "counter", "Seconds the modems' calls took, by result.",
           "result", counts.callSeconds);
    Family(out, "trv4_callin_connections", "gauge",
           "Meters of the call-in services, by the state of their connection.", "state",
           counts.connections);
    Family(out, "trv4_strangers_total", "counter",
           "Attempts of connections closed without a reading, by kind (the last day's).", "kind",
           counts.strangers);
    out +=
        "# HELP trv4_store_errors_total Store failures the console met since it started.\n"
        "# TYPE trv4_store_errors_total counter\ntrv4_store_errors_total " +
        std::to_string(storeErrors) + "\n";
    out +=
        "# HELP trv4_oldest_mark_age_seconds How far the oldest complete-up-to mark of any "
        "archive lies behind now.\n# TYPE trv4_oldest_mark_age_seconds gauge\n";
    // Without a mark, or with one LocalSeconds cannot read, the gauge keeps its heading but has no
    // sample. A mark ahead of now gives a negative age.
    if (counts.oldestMark) {
        if (const auto t = LocalSeconds(*counts.oldestMark))
            out += "trv4_oldest_mark_age_seconds " +
                   std::to_string(static_cast<long long>(now) - static_cast<long long>(*t)) + "\n";
    }
    return out;
}

}  // namespace trv4::web
