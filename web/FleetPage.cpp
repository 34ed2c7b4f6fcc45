/*
 * Builds the console's front page: a filter form, a sortable table of meters and links to the
 * neighbouring pages. ReadFilter turns the query values into a Filter or throws BadQuery, so
 * QueryFleet runs only on a filter that has been accepted. The store part of that Filter goes to
 * the query; the rest is kept as text. The same Filter then refills the form and feeds Href, so
 * that the column headers and the page links carry the filter in force.
 */
#include <array>
#include <set>

#include "records/ArchiveKinds.h"
#include "web/ConsoleQueries.h"
#include "web/Html.h"
#include "web/PageValues.h"
#include "web/Pages.h"
#include "web/TimeText.h"

namespace trv4::web {
namespace {

struct SortKey {
    const char* key;
    FleetSort sort;
};
// The words accepted for sort in the address. The column headers in FleetPageHtml pass these same
// words to Href, so a word changed here must be changed there too, or clicking that header ends in
// BadQuery.
constexpr std::array<SortKey, 8> kSortKeys{{{"serial", FleetSort::Serial},
                                            {"label", FleetSort::Label},
                                            {"complete", FleetSort::LastComplete},
                                            {"result", FleetSort::Result},
                                            {"hourly", FleetSort::Hourly},
                                            {"daily", FleetSort::Daily},
                                            {"monthly", FleetSort::Monthly},
                                            {"changes", FleetSort::Changes}}};

// Serves both as the check on the result parameter and as the source of the form's options, which
// therefore come in the set's alphabetical order of the stored words. A word added here also needs
// an entry in RunResultText, or the list shows the stored word itself.
const std::set<std::string>& KnownResults() {
    static const std::set<std::string> results{"completed", "incomplete",      "failed",
                                               "stopped",   "port-not-opened", "call-failed"};
    return results;
}

// What the query needs (store), plus the sort word and the lag as text for writing them back into
// links and the form. An empty lag means none was asked for.
struct Filter {
    FleetFilter store;
    std::string sortKey = "serial";
    std::string lag;
};

Filter ReadFilter(const PageContext& page) {
    Filter filter;
    FleetFilter& f = filter.store;
    f.search = QueryValue(page.query, "q");
    // Counted in bytes, so a search in Cyrillic, at two bytes a letter in UTF-8, may hold 100
    // letters.
    if (f.search.size() > 200) throw BadQuery("q must be at most 200 bytes");
    // Link texts live in the page context, so they are matched here and the serials that match are
    // handed to the query as a list with a comma after each, such as "12,57,". An empty search
    // would match every link, hence the test.
    if (!f.search.empty())
        for (const auto& [serial, link] : page.links)
            if (link.find(f.search) != std::string::npos)
                f.linkSerials += std::to_string(serial) + ",";
    f.result = QueryValue(page.query, "result");
    // Empty passes: it is what the form sends for its first option, any result.
    if (!f.result.empty() && KnownResults().count(f.result) == 0)
        throw BadQuery("result must be a stored run result (completed, failed, ...)");
    if (const auto lag = WholeQueryValue(page.query, "lag", 0, 1'000'000)) {
        // lag=48 gives the key of the moment 172800 seconds before page.now. The cast comes before
        // the multiplication so that the product is not worked out in a narrower type.
        f.markBefore = LocalKey(page.now - static_cast<std::time_t>(*lag) * 3600);
        filter.lag = std::to_string(*lag);
    }
    const std::string sort = QueryValue(page.query, "sort");
    if (!sort.empty()) {
        bool known = false;
        for (const SortKey& key : kSortKeys) {
            if (sort == key.key) {
                f.sort = key.sort;
                known = true;
            }
        }
        // Thrown before sortKey is set, so sortKey stays one of the eight words. The form and Href
        // write it without escaping and depend on this.
        if (!known)
            throw BadQuery(
                "sort must be one of serial, label, complete, result, "
                "hourly, daily, monthly, changes");
        filter.sortKey = sort;
    }
    const std::string order = QueryValue(page.query, "order");
    if (!order.empty() && order != "asc" && order != "desc")
        throw BadQuery("order must be asc or desc");
    // A missing order counts as ascending.
    f.descending = order == "desc";
    f.page = static_cast<int>(WholeQueryValue(page.query, "page", 1, 1'000'000).value_or(1));
    return filter;
}

// The page's own address with some values changed.
std::string Href(const Filter& filter, const std::string& sort, bool descending, int pageNumber) {
    std::string href = "/?sort=" + sort + "&order=" + (descending ? "desc" : "asc");
    if (!filter.store.search.empty()) href += "&q=" + UrlEncode(filter.store.search);
    if (!filter.store.result.empty()) href += "&result=" + UrlEncode(filter.store.result);
    if (!filter.lag.empty()) href += "&lag=" + filter.lag;
    if (pageNumber > 1) href += "&page=" + std::to_string(pageNumber);
    return href;
}

// A missing mark gives a dash; the line with the hours is added only when LagHours returns a
// value.
std::string MarkCell(const SqlValue& mark, std::time_t now) {
    if (!mark) return "<td class=\"mark none\">—</td>";
    const auto lag = LagHours(*mark, now);
    return "<td class=\"mark\">" + Escape(*mark) +
           (lag ? "<br><span class=\"lag\">" + std::to_string(*lag) + " ч</span>" : std::string()) +
           "</td>";
}

}  // namespace

std::string FleetPageHtml(const PageContext& page) {
    const Filter filter = ReadFilter(page);
    const FleetPage fleet = QueryFleet(page.db, filter.store);

    std::string body =
        "<form id=\"fleet-filter\" method=\"get\" action=\"/\">"
        "<label>Поиск <input type=\"search\" name=\"q\" value=\"" +
        Escape(filter.store.search) +
        "\" placeholder=\"номер, название, порт, идентификатор\"></label> "
        "<label>Итог <select name=\"result\"><option value=\"\">любой</option>";
    // The option's value stays the stored word, since ReadFilter checks against that; only the
    // visible text is translated.
    for (const std::string& result : KnownResults())
        body += "<option value=\"" + result + "\"" +
                (result == filter.store.result ? " selected" : "") + ">" +
                Escape(RunResultText(result)) + "</option>";
    // The hidden field keeps the sort column over a submit. Order and page are not sent, so a new
    // filter starts in ascending order on page 1.
    body +=
        "</select></label> <label>Отставание от, ч <input type=\"number\" min=\"0\" "
        "name=\"lag\" value=\"" +
        filter.lag + "\"></label> <input type=\"hidden\" name=\"sort\" value=\"" + filter.sortKey +
        "\"><button type=\"submit\">Показать</button></form>\n";
    body += "<p class=\"count\" id=\"fleet-count\">Счётчиков: " + std::to_string(fleet.total) +
            "</p>\n";

    // A click on the current column turns its order round, and a click on another starts it
    // ascending; both go back to page 1. Sorted by serial ascending, the serial header links to
    // order=desc while its arrow still shows the present order.
    const auto header = [&](const char* key, const char* title) {
        const bool current = filter.sortKey == key;
        const bool descending = current && !filter.store.descending;
        std::string cell =
            "<th><a href=\"" + Escape(Href(filter, key, descending, 1)) + "\">" + title + "</a>";
        if (current) cell += filter.store.descending ? " ▼" : " ▲";
        return cell + "</th>";
    };
    body += "<table id=\"fleet\">\n<thead><tr>" + header("label", "Название") +
            header("serial", "Номер") + "<th>Связь</th>" +
            header("complete", "Последнее полное чтение") + header("result", "Последний опрос") +
            header("hourly", "Часовой до") + header("daily", "Суточный до") +
            header("monthly", "Месячный до") + header("changes", "Изменения до") +
            "<th>На связи</th></tr></thead>\n<tbody>\n";
    for (const FleetRow& row : fleet.rows) {
        const std::string serial = std::to_string(row.serial);
        const auto link = page.links.find(row.serial);
        // The link text from the page context wins; the port of the last run stands in for it, and
        // the cell is empty when there is neither.
        const std::string linkText =
            link != page.links.end() ? link->second : row.lastPort.value_or("");
        body += "<tr data-serial=\"" + serial + "\"><td>" + Escape(row.label) +
                "</td><td><a href=\"/meter/" + serial + "\">" + serial + "</a></td><td>" +
                Escape(linkText) + "</td><td>" + Escape(ShownUtc(row.lastComplete)) + "</td>";
        if (row.lastResult) {
            body += "<td class=\"result\" data-result=\"" + Escape(*row.lastResult) + "\">" +
                    Escape(RunResultText(*row.lastResult)) + ", " + Escape(ShownUtc(row.lastEnded));
            if (!row.lastFailure.empty())
                body += "<br><span class=\"failure\">" + Escape(row.lastFailure) + "</span>";
            body += "</td>";
        } else {
            body += "<td class=\"result\">не опрашивался</td>";
        }
        // These cells follow the order of row.marks, which has to agree with the hourly, daily,
        // monthly and changes headers above.
        for (const SqlValue& mark : row.marks) body += MarkCell(mark, page.now);
        body +=
            "<td class=\"connected\">" +
            (row.callInState ? Escape(ConnectionStateText(*row.callInState)) : std::string("—")) +
            "</td></tr>\n";
    }
    body += "</tbody>\n</table>\n";

    // Division rounded up: with 50 rows to a page, 101 meters would give (101 + 49) / 50 = 3. An
    // empty fleet gives 0, which is shown as 1 below and yields no link forward.
    const long long pages = (fleet.total + kFleetPageRows - 1) / kFleetPageRows;
    const int current = filter.store.page;
    body += "<nav class=\"pages\" id=\"pages\">Страница " + std::to_string(current) + " из " +
            std::to_string(std::max<long long>(pages, 1));
    if (current > 1)
        body += " <a rel=\"prev\" href=\"" +
                Escape(Href(filter, filter.sortKey, filter.store.descending, current - 1)) +
                "\">назад</a>";
    if (current < pages)
        body += " <a rel=\"next\" href=\"" +
                Escape(Href(filter, filter.sortKey, filter.store.descending, current + 1)) +
                "\">вперёд</a>";
    body += "</nav>\n";
    return PageHtml("Счётчики", body, page.user);
}

}  // namespace trv4::web
