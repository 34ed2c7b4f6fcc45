/*
 * Builds a heat map page with a row per meter and a column per day, each cell showing how many
 * hourly records are held. QueryCompleteness gives one page of meters and the counts that exist.
 * The code indexes these by serial and day, then walks the full grid, so days without records get
 * cells too.
 */
#include <map>

#include "web/ConsoleQueries.h"
#include "web/Html.h"
#include "web/PageValues.h"
#include "web/Pages.h"
#include "web/TimeText.h"

namespace trv4::web {

inline constexpr int kCompletenessDays = 31;

std::string CompletenessPageHtml(const PageContext& page) {
    const int pageNumber =
        static_cast<int>(WholeQueryValue(page.query, "page", 1, 1'000'000).value_or(1));
    const std::string today = LocalKey(page.now).substr(0, 10);
    // Today is one of the 31 days, so the first lies 30 days back.
    const std::string first = DayBefore(today, kCompletenessDays - 1);
    const CompletenessPage counts = QueryCompleteness(page.db, first, pageNumber);
    // Holds pointers into counts.counts, which must stay unchanged while the map is used.
    std::map<std::pair<int, std::string>, const DayCount*> byCell;
    for (const DayCount& count : counts.counts) byCell[{count.serial, count.day}] = &count;

    std::string body =
        "<p>Часовых записей из 24 и суточных записей за каждый из последних " +
        std::to_string(kCompletenessDays) +
        " дней; щелчок открывает счётчик на этот день.</p>\n<table id=\"heatmap\">\n<thead><tr>"
        "<th>Счётчик</th>";
    // Oldest day first, in the same order as the cells below, or the headings would not match
    // them.
    for (int back = kCompletenessDays - 1; back >= 0; --back) {
        const std::string day = DayBefore(today, back);
        body += "<th title=\"" + day + "\">" + day.substr(8, 2) + "</th>";
    }
    body += "</tr></thead>\n<tbody>\n";
    for (const int serial : counts.serials) {
        const std::string number = std::to_string(serial);
        body += "<tr data-serial=\"" + number + "\"><th><a href=\"/meter/" + number + "\">" +
                number + "</a></th>";
        for (int back = kCompletenessDays - 1; back >= 0; --back) {
            const std::string day = DayBefore(today, back);
            // The query returns no row for a day without records, so a missing entry means zero of
            // both kinds.
            const auto found = byCell.find({serial, day});
            const int hourly = found != byCell.end() ? found->second->hourly : 0;
            const int daily = found != byCell.end() ? found->second->daily : 0;
            const std::string h = std::to_string(hourly), d = std::to_string(daily);
            body += "<td class=\"cell\" data-serial=\"" + number + "\" data-day=\"" + day +
                    "\" data-hourly=\"" + h + "\" data-daily=\"" + d + "\"><a href=\"/meter/" +
                    number + "?day=" + day + "\" title=\"" + day + ": часовых " + h +
                    " из 24, суточных " + d + "\">" + h + "</a></td>";
        }
        body += "</tr>\n";
    }
    body += "</tbody>\n</table>\n";
    // Rounds up: 401 meters at 200 a page give (401 + 199) / 200 = 3. Without meters this is 0,
    // shown as 1, and no next link appears.
    const long long pages = (counts.total + kFleetPageRows - 1) / kFleetPageRows;
    body += "<nav class=\"pages\" id=\"pages\">Страница " + std::to_string(pageNumber) + " из " +
            std::to_string(std::max<long long>(pages, 1));
    if (pageNumber > 1)
        body += " <a rel=\"prev\" href=\"/completeness?page=" + std::to_string(pageNumber - 1) +
                "\">назад</a>";
    if (pageNumber < pages)
        body += " <a rel=\"next\" href=\"/completeness?page=" + std::to_string(pageNumber + 1) +
                "\">вперёд</a>";
    body += "</nav>\n";
    return PageHtml("Полнота архивов", body, page.user);
}

}  // namespace trv4::web
