/*
 * Builds the login form and the one-message page on top of PageHtml, and holds the query lookup
 * that the other pages use.
 */
#include "web/Html.h"
#include "web/Pages.h"

namespace trv4::web {

// A parameter that is absent and one that is present but empty look the same to the caller.
std::string QueryValue(const QueryValues& query, const std::string& name) {
    const auto found = query.find(name);
    return found != query.end() ? found->second : std::string();
}

// The next value travels through the form as a hidden field and comes back with the login post; it
// is escaped because it sits in a quoted attribute.
std::string LoginPageHtml(const std::string& next, bool wrong) {
    std::string body;
    if (wrong) body += "<p class=\"error\" id=\"login-error\">Неверное имя или пароль</p>\n";
    body +=
        "<form id=\"login\" method=\"post\" action=\"/login\">\n"
        "<input type=\"hidden\" name=\"next\" value=\"" +
        Escape(next) +
        "\">\n"
        "<label>Имя <input type=\"text\" name=\"user\" autocomplete=\"username\" required "
        "autofocus></label>\n"
        "<label>Пароль <input type=\"password\" name=\"password\" "
        "autocomplete=\"current-password\" required></label>\n"
        "<button type=\"submit\" id=\"login-submit\">Войти</button>\n</form>\n";
    return PageHtml("Вход", body, "");
}

std::string MessagePageHtml(const std::string& title, const std::string& text,
                            const std::string& user) {
    return PageHtml(title, "<p class=\"message\" id=\"message\">" + Escape(text) + "</p>\n", user);
}

}  // namespace trv4::web
