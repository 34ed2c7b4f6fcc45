#pragma once

#include <ctime>
#include <map>
#include <stdexcept>
#include <string>

#include "web/SqlSource.h"

namespace trv4::web {

// A request's query values by name (as the server parsed them).
using QueryValues = std::multimap<std::string, std::string>;

// Each meter's link as the list names it: its port, number to dial or call-in identifier.
using MeterLinks = std::map<int, std::string>;

// What a page is built from.
struct PageContext {
    SqlSource& db;
    const QueryValues& query;
    const std::string& user;
    const MeterLinks& links;
    std::time_t now;
};

// A query value the page cannot use (400); what() says which and why.
class BadQuery : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the path names is not there (404); what() is the page's text.
class NotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string FleetPageHtml(const PageContext& page);
std::string CompletenessPageHtml(const PageContext& page);
std::string MeterPageHtml(const PageContext& page, int serial);
std::string CallsPageHtml(const PageContext& page);
std::string StrangersPageHtml(const PageContext& page);

// A meter's archive (hourly, daily, monthly, changes) as trv4-poll export writes it, or its
// current values over its runs ("current"). Throws NotFound.
std::string MeterCsv(SqlSource& db, int serial, const std::string& archive);

// The store's counts in Prometheus' text format 0.0.4.
std::string MetricsText(SqlSource& db, long long storeErrors, std::time_t now);

// The login form, going to next afterwards; wrong: with the text of a wrong login.
std::string LoginPageHtml(const std::string& next, bool wrong);

// A page of its own for an answer that is no page of the console: 400, 404, 503.
std::string MessagePageHtml(const std::string& title, const std::string& text,
                            const std::string& user);

// The value of a query name; empty when it is not there.
std::string QueryValue(const QueryValues& query, const std::string& name);

}  // namespace trv4::web
