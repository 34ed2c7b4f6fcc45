/*
 * Builds the page of one meter: its consumption, current values, abnormal situations, parameter
 * changes, runs and calls. Volume totals go from QueryFieldValues through Differences; the hourly
 * ones fill both a table and a chart, the daily ones a chart only. Chart data is gathered into one
 * JSON block that is passed to PageHtml with the scripts, while the tables go into the body.
 * Unknown meters end in NotFound and a malformed day in BadQuery before any records are read.
 */
#include <map>
#include <vector>

#include "records/ArchiveKinds.h"
#include "web/ConsoleQueries.h"
#include "web/Html.h"
#include "web/PageValues.h"
#include "web/Pages.h"
#include "web/TimeText.h"

namespace trv4::web {
namespace {

// Consumption is the standard volume's growth between records: the field a gas bill is
// counted in (volume brought to standard conditions), kept by the meter as a running total.
constexpr const char* kVolumeField = "Vс";

// An empty used means that no consumption can be told for this record; the table shows a dash for
// it and the chart leaves it out.
struct Consumption {
    std::string time;  // the later record's
    double total = 0;  // the running total there
    std::optional<double> used;
};

// The growth of the total from each record to the next; none across a total that went back
// (a meter replaced or reset) or for the first record.
std::vector<Consumption> Differences(const std::vector<TimedValue>& values) {
    std::vector<Consumption> out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        Consumption c{values[i].time, values[i].value, std::nullopt};
        // Totals 100, 103.5, 2, 2 give none, 3.5, none and 0: an unchanged total is a real zero,
        // not a gap. The test of i keeps the first record from looking before the start.
        if (i > 0 && values[i].value >= values[i - 1].value)
            c.used = values[i].value - values[i - 1].value;
        out.push_back(c);
    }
    return out;
}

std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4g", value);
    std::string out = text;
    // Enough digits for a running total of the meter's size.
    if (value >= 1e4 || value <= -1e4) {
        std::snprintf(text, sizeof text, "%.3f", value);
        out = text;
    }
    return out;
}

// A missing value becomes JSON null, which keeps its place in a list.
std::string JsonNumber(const std::optional<double>& value) {
    if (!value) return "null";
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", *value);
    return text;
}

// Points without consumption are skipped in both lists, so label and value at one index belong
// together. Values none, 3.5 and 0 give [3.5,0] with the last two times.
std::string SeriesJson(const std::vector<Consumption>& points) {
    std::string labels, values;
    for (const Consumption& point : points) {
        if (!point.used) continue;
        // Testing labels is enough for both lists: JsonString always adds its quotes, so labels is
        // not empty after the first point.
        if (!labels.empty()) {
            labels += ",";
            values += ",";
        }
        labels += JsonString(point.time);
        values += JsonNumber(point.used);
    }
    return "{\"labels\":[" + labels + "],\"values\":[" + values + "]}";
}

// Puts all captions on one time axis: each caption becomes a series with one entry per run, null
// where that run has no number for it.
std::string CurrentJson(const std::vector<CurrentSample>& samples) {
    std::vector<std::string> times;
    std::map<std::string, std::map<std::string, double>> byCaption;  // caption -> time -> value
    std::vector<std::string> captions;
    for (const CurrentSample& sample : samples) {
        // Done before the value is looked at, so a run without any numeric value still has its
        // place on the axis. Like the CSV, it needs the samples of one run side by side.
        if (times.empty() || times.back() != sample.ended) times.push_back(sample.ended);
        if (!sample.value) continue;
        double value = 0;
        try {
            // Reads the number at the start and ignores what follows, so "12.5 x" counts as 12.5.
            // Text without a number, or one out of range, throws, and the sample is skipped.
            value = std::stod(*sample.value);
        } catch (const std::exception&) {
            continue;
        }
        // Must come before the next line, whose operator[] creates the entry. The separate list
        // keeps the order of first appearance, where the map would sort by name.
        if (byCaption.find(sample.caption) == byCaption.end()) captions.push_back(sample.caption);
        byCaption[sample.caption][sample.ended] = value;
    }
    std::string labels;
    for (const std::string& time : times)
        labels += (labels.empty() ? "" : ",") + JsonString(LocalFromUtc(time.substr(0, 19)));
    std::string series;
    for (const std::string& caption : captions) {
        std::string values;
        for (const std::string& time : times) {
            const auto& points = byCaption[caption];
            const auto found = points.find(time);
            values += (values.empty() ? "" : ",") +
                      (found != points.end() ? JsonNumber(found->second) : std::string("null"));
        }
        series += (series.empty() ? "" : ",") + std::string("{\"name\":") + JsonString(caption) +
                  ",\"values\":[" + values + "]}";
    }
    return "{\"labels\":[" + labels + "],\"series\":[" + series + "]}";
}

// Escapes headers and cells, so callers hand over plain text; id and empty are written as they are
// and must be fixed texts. Without rows, a single cell spanning all the columns shows the empty
// text.
std::string Table(const char* id, const std::vector<std::string>& headers,
                  const std::vector<std::vector<std::string>>& rows, const char* empty) {
    std::string html = std::string("<table id=\"") + id + "\">\n<thead><tr>";
    for (const std::string& header : headers) html += "<th>" + Escape(header) + "</th>";
    html += "</tr></thead>\n<tbody>\n";
    for (const auto& row : rows) {
        html += "<tr>";
        for (const std::string& cell : row) html += "<td>" + Escape(cell) + "</td>";
        html += "</tr>\n";
    }
    if (rows.empty())
        html += "<tr class=\"empty\"><td colspan=\"" + std::to_string(headers.size()) + "\">" +
                empty + "</td></tr>\n";
    return html + "</tbody>\n</table>\n";
}

}  // namespace

std::string MeterPageHtml(const PageContext& page, int serial) {
    const auto meter = QueryMeter(page.db, serial);
    if (!meter) throw NotFound("Счётчик не найден");
    const std::string day = QueryValue(page.query, "day");
    // Checked before the day is used for date arithmetic and written unescaped into the links
    // below.
    if (!day.empty() && !IsDay(day)) throw BadQuery("day must be a date YYYY-MM-DD");

    // The hourly records of the day asked for, or of the last week of records kept; the record
    // before the first is read too, for the first hour's consumption.
    std::string from, to;
    if (!day.empty()) {
        // Reading from the start of the previous day, not just one hour back, finds an earlier
        // record even when the last hours before midnight are missing.
        from = DayBefore(day, 1) + " 00:00:00";
        to = day + " 23:59:59";
    } else if (const auto newest = QueryNewestRecord(page.db, *meter, kHourlyArchive)) {
        // With the newest record on the 15th, reading starts on the 8th at midnight.
        from = DayBefore(newest->substr(0, 10), 7) + " 00:00:00";
        to = *newest;
    }
    std::vector<Consumption> hourly;
    // Still empty when no day was asked for and the meter has no hourly records; the table then
    // shows its empty text.
    if (!from.empty()) {
        hourly =
            Differences(QueryFieldValues(page.db, *meter, kHourlyArchive, kVolumeField, from, to));
        if (!day.empty()) {
            // Comes after Differences, since the day's first hour needs the record before it;
            // dropping the previous day earlier would leave that hour without consumption. The
            // first ten characters of the time are its date.
            std::erase_if(hourly,
                          [&](const Consumption& c) { return c.time.compare(0, 10, day) != 0; });
        } else if (!hourly.empty()) {
            hourly.erase(hourly.begin());  // the one before the week
        }
    }
    std::vector<Consumption> daily;
    if (const auto newest = QueryNewestRecord(page.db, *meter, kDailyArchive)) {
        // Covers the 62 days before the newest daily record. Nothing is erased here, as the first
        // point has no consumption and SeriesJson skips it.
        daily = Differences(QueryFieldValues(page.db, *meter, kDailyArchive, kVolumeField,
                                             DayBefore(newest->substr(0, 10), 62), ""));
    }
    const auto current = QueryCurrentValues(page.db, *meter, 100);

    const std::string number = std::to_string(serial);
    std::string body = "<p class=\"meter\" data-serial=\"" + number + "\">Номер " + number +
                       ", год выпуска " + std::to_string(meter->year);
    if (!meter->label.empty()) body += ", " + Escape(meter->label);
    const auto link = page.links.find(serial);
    if (link != page.links.end()) body += ", связь: " + Escape(link->second);
    body += "</p>\n<p class=\"exports\">Выгрузить CSV:";
    // The word in each link is the archive name that MeterCsv takes, "current" included.
    for (const char* archive : {"hourly", "daily", "monthly", "changes", "current"})
        body += std::string(" <a class=\"export\" data-archive=\"") + archive +
                "\" href=\"/meter/" + number + "/" + archive + ".csv\">" + archive + "</a>";
    body += "</p>\n";

    body += "<section><h2>Часовое потребление, м³ (" + std::string(kVolumeField) + ")</h2>\n";
    if (!day.empty()) {
        // A negative count steps forward, so DayBefore(day, -1) is the next day.
        body += "<p>День <time id=\"day\" datetime=\"" + day + "\">" + day +
                "</time> <a href=\"/meter/" + number + "?day=" + DayBefore(day, 1) +
                "\">← раньше</a> <a href=\"/meter/" + number + "?day=" + DayBefore(day, -1) +
                "\">позже →</a> <a href=\"/meter/" + number + "\">последняя неделя</a></p>\n";
    }
    body += "<canvas id=\"hourly-chart\"></canvas>\n";
    std::vector<std::vector<std::string>> hourlyRows;
    for (const Consumption& c : hourly)
        hourlyRows.push_back({c.time, Number(c.total), c.used ? Number(*c.used) : "—"});
    body += Table("hourly", {"Время", std::string(kVolumeField) + ", м³", "Потребление, м³"},
                  hourlyRows, "нет часовых записей");
    body +=
        "</section>\n<section><h2>Суточное потребление, м³</h2>\n"
        "<canvas id=\"daily-chart\"></canvas>\n</section>\n";
    body +=
        "<section><h2>Текущие значения</h2>\n<canvas id=\"current-chart\"></canvas>\n"
        "</section>\n";

    std::vector<std::vector<std::string>> abnormalRows;
    for (const AbnormalRow& row : QueryAbnormal(page.db, *meter, 200))
        abnormalRows.push_back({row.time, row.situations});
    body += "<section><h2>Нештатные ситуации</h2>\n" +
            Table("abnormal", {"Время", "Ситуации"}, abnormalRows, "нет") + "</section>\n";

    const StoredArchive changes = QueryArchive(page.db, *meter, kChangesArchive, "", "");
    std::vector<std::vector<std::string>> changeRows;
    // Walks from the end, so the table holds at most the last 200 records, the last one on top.
    for (auto record = changes.records.rbegin();
         record != changes.records.rend() && changeRows.size() < 200; ++record)
        changeRows.push_back(record->fields);
    std::vector<std::string> changeHeaders = changes.names;
    // Table takes the width of its empty row from the number of headers, so there must be at least
    // one.
    if (changeHeaders.empty()) changeHeaders = {"Изменения"};
    body += "<section><h2>Изменения параметров</h2>\n" +
            Table("changes", changeHeaders, changeRows, "нет") + "</section>\n";

    std::vector<std::vector<std::string>> runRows;
    // Cells are left unescaped here and in the calls below because Table escapes them.
    for (const RunRow& run : QueryRuns(page.db, *meter, 100))
        runRows.push_back({ShownUtc(run.started), ShownUtc(run.ended),
                           SecondsBetween(run.started, run.ended), run.port,
                           RunResultText(run.result), run.failure});
    body += "<section><h2>Опросы</h2>\n" +
            Table("runs", {"Начат", "Окончен", "Длился, с", "Порт", "Итог", "Причина"}, runRows,
                  "не опрашивался") +
            "</section>\n";

    std::vector<std::vector<std::string>> callRows;
    for (const CallRow& call : QueryMeterCalls(page.db, *meter, 100)) {
        char seconds[32];
        // The cast keeps the fraction: 2500 ms gives "2.5", where whole-number division would give
        // 2.
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(call.lengthMs) / 1000);
        callRows.push_back({ShownUtc(call.placed), call.modem, call.number, seconds,
                            CallResultText(call.result), call.modemReply});
    }
    body += "<section><h2>Звонки</h2>\n" +
            Table("calls", {"Набран", "Модем", "Номер", "Длился, с", "Итог", "Ответ модема"},
                  callRows, "нет звонков") +
            "</section>\n";

    const std::string data =
        "{\"volumeField\":" + JsonString(kVolumeField) + ",\"hourly\":" + SeriesJson(hourly) +
        ",\"daily\":" + SeriesJson(daily) + ",\"current\":" + CurrentJson(current) + "}";
    // The browser does not run a block of type application/json; it only holds the data. It stands
    // before the two scripts so that it is in the document when they start.
    const std::string scripts = "<script type=\"application/json\" id=\"chart-data\">" + data +
                                "</script>\n<script src=\"/static/chart.js\"></script>\n"
                                "<script src=\"/static/meter.js\"></script>\n";
    return PageHtml("Счётчик " + number, body, page.user, scripts);
}

}  // namespace trv4::web
