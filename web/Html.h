#pragma once

#include <map>
#include <string>

namespace trv4::web {

// Text for HTML: <, >, &, " and ' written as entities (inside elements and quoted attributes).
std::string Escape(const std::string& text);

// Text as a URL's query value (percent-encoded UTF-8).
std::string UrlEncode(const std::string& text);

// Text inside a JSON string (quotes included); "<" escaped too, so that no "</script>" can end
// the block it sits in.
std::string JsonString(const std::string& text);

// The whole page around body: the console's header with its links and logout button for the
// logged-in user (empty: none, as on the login page), the title, the one style sheet.
std::string PageHtml(const std::string& title, const std::string& body, const std::string& user,
                     const std::string& scripts = "");

// Russian words for the stored outcomes: a run's result, a call's result, a stranger's kind,
// a call-in connection's state; the stored text itself for any other.
std::string RunResultText(const std::string& result);
std::string CallResultText(const std::string& result);
std::string StrangerKindText(const std::string& kind);
std::string ConnectionStateText(const std::string& state);

}  // namespace trv4::web
