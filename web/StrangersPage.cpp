/*
 * Builds the page of refused connections as one table, a row for each StrangerRow in the order
 * QueryStrangers gives them. Text from the rows goes through Escape, as it can come from outside.
 */
#include "web/ConsoleQueries.h"
#include "web/Html.h"
#include "web/Pages.h"
#include "web/TimeText.h"

namespace trv4::web {

std::string StrangersPageHtml(const PageContext& page) {
    const auto rows = QueryStrangers(page.db, 2000);
    std::string body =
        "<p>Соединения, закрытые без чтения: неизвестные идентификаторы и отвергнутые адреса "
        "(хранятся сутки).</p>\n<table id=\"strangers\">\n<thead><tr><th>Вид</th>"
        "<th>Идентификатор</th><th>Адрес</th><th>Впервые</th><th>Последний раз</th>"
        "<th>Попыток</th><th>Служба</th></tr></thead>\n<tbody>\n";
    for (const StrangerRow& row : rows) {
        body += "<tr data-kind=\"" + Escape(row.kind) + "\"><td>" +
                Escape(StrangerKindText(row.kind)) + "</td><td>" + Escape(row.identifier) +
                "</td><td>" + Escape(row.address) + "</td><td>" +
                Escape(LocalFromUtc(row.firstSeen.substr(0, 19))) + "</td><td>" +
                Escape(LocalFromUtc(row.lastSeen.substr(0, 19))) + "</td><td>" +
                std::to_string(row.attempts) + "</td><td>" + Escape(row.service) + "</td></tr>\n";
    }
    // The colspan must match the seven headings above.
    if (rows.empty()) body += "<tr class=\"empty\"><td colspan=\"7\">никого</td></tr>\n";
    body += "</tbody>\n</table>\n";
    return PageHtml("Посторонние", body, page.user);
}

}  // namespace trv4::web
