/*
 * Builds the HTML page that sums up modem calls by day, modem and result. The rows come from one
 * query, already grouped and ordered, and a single pass turns them into table rows while adding up
 * the footer's totals.
 */
#include <cstdio>

#include "web/ConsoleQueries.h"
#include "web/Html.h"
#include "web/Pages.h"
#include "web/TimeText.h"

namespace trv4::web {
namespace {

constexpr int kCallDays = 31;

// One decimal is kept: 12345 ms gives "12.3".
std::string Seconds(long long ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ms) / 1000.0);
    return text;
}

}  // namespace

std::string CallsPageHtml(const PageContext& page) {
    const std::string today = LocalKey(page.now).substr(0, 10);
    const auto rows = QueryCallDays(page.db, DayBefore(today, kCallDays));
    std::string body = "<p>Звонки модемов к счётчикам за последние " + std::to_string(kCallDays) +
                       " дней, по дням (UTC), модемам и итогам.</p>\n<table id=\"calls\">\n"
                       "<thead><tr><th>День</th><th>Модем</th><th>Итог</th><th>Звонков</th>"
                       "<th>Секунд</th></tr></thead>\n<tbody>\n";
    // Milliseconds are summed before rounding, so the footer can differ from the sum of the cells:
    // three rows of 1040 ms show 1.0 each but 3.1 in total.
    long long calls = 0, ms = 0;
    for (const CallDayRow& row : rows) {
        // The data-result attribute keeps the result as stored, while the cell shows its text from
        // CallResultText.
        body += "<tr data-day=\"" + Escape(row.day) + "\" data-modem=\"" + Escape(row.modem) +
                "\" data-result=\"" + Escape(row.result) + "\"><td>" + Escape(row.day) +
                "</td><td>" + Escape(row.modem) + "</td><td>" + Escape(CallResultText(row.result)) +
                "</td><td class=\"calls\">" + std::to_string(row.calls) +
                "</td><td class=\"seconds\">" + Seconds(row.lengthMs) + "</td></tr>\n";
        calls += row.calls;
        ms += row.lengthMs;
    }
    if (rows.empty()) body += "<tr class=\"empty\"><td colspan=\"5\">звонков не было</td></tr>\n";
    body += "</tbody>\n<tfoot><tr><th colspan=\"3\">Всего</th><td>" + std::to_string(calls) +
            "</td><td>" + Seconds(ms) + "</td></tr></tfoot>\n</table>\n";
    return PageHtml("Звонки", body, page.user);
}

}  // namespace trv4::web
