#include "web/Html.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "link/CallRecord.h"
#include "platform/ValueTexts.h"
#include "store/CallInStatus.h"
#include "store/MeterReading.h"

namespace trv4::web {
std::string Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string UrlEncode(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' || c == '~' ||
            c == '/') {
            out += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", byte);
            out += hex;
        }
    }
    return out;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '<' || c == '>' || c == '&' || byte < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string PageHtml(const std::string& title, const std::string& body, const std::string& user,
                     const std::string& scripts) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
        Escape(title) +
        " — ТРВ-4</title>\n<link rel=\"stylesheet\" href=\"/static/style.css\">\n</head>\n<body>\n";
    if (!user.empty()) {
        page +=
            "<header><nav><a href=\"/\">Счётчики</a> <a href=\"/completeness\">Полнота</a> "
            "<a href=\"/calls\">Звонки</a> <a href=\"/strangers\">Посторонние</a></nav>"
            "<form method=\"post\" action=\"/logout\" id=\"logout\"><span class=\"user\">" +
            Escape(user) +
            "</span> <button type=\"submit\" id=\"logout-submit\">Выйти</button></form>"
            "</header>\n";
    }
    page += "<main>\n<h1>" + Escape(title) + "</h1>\n" + body + "</main>\n" + scripts +
            "</body>\n</html>\n";
    return page;
}

namespace {

// The page's word for each value of a stored set, in the set's order; one per row, so a value
// added to a set without its word here does not build.
template <typename Table, std::size_t N>
constexpr bool OneWordPerRow(const Table& table, const std::array<std::string_view, N>& words) {
    if (table.size() != N) return false;
    for (std::string_view word : words)
        if (word.empty()) return false;
    return true;
}

constexpr std::array<std::string_view, kRunResults.size()> kRunResultWords{
    "прочитан",       "не прочитан",           "остановлен",
    "порт не открыт", "прочитан не полностью", "звонок не удался"};
static_assert(OneWordPerRow(kRunResults, kRunResultWords));

constexpr std::array<std::string_view, kCallOutcomes.size()> kCallOutcomeWords{
    "соединение",     "занято",
    "нет ответа",     "нет несущей",
    "нет гудка",      "ошибка модема",
    "ошибка сети",    "модем отверг настройку",
    "модем молчит",   "нет соединения вовремя",
    "связь прервана", "прерван"};
static_assert(OneWordPerRow(kCallOutcomes, kCallOutcomeWords));

constexpr std::array<std::string_view, kStrangerKinds.size()> kStrangerKindWords{
    "неизвестный идентификатор",
    "не назвался",
    "не идентификатор",
    "сверх предела соединений",
    "адрес вне listen_allow",
    "идентификатор не со своего адреса",
    "TLS отвергнут",
    "заголовок PROXY отвергнут"};
static_assert(OneWordPerRow(kStrangerKinds, kStrangerKindWords));

constexpr std::array<std::string_view, kCallInStates.size()> kCallInStateWords{
    "нет", "ждёт", "читается", "на связи"};
static_assert(OneWordPerRow(kCallInStates, kCallInStateWords));

// The word of a stored text; a text the set does not know is shown as it is.
template <typename Table, std::size_t N>
std::string WordOf(const Table& table, const std::array<std::string_view, N>& words,
                   const std::string& stored) {
    const auto value = ValueOfStored(table, stored);
    return value ? std::string(words[static_cast<std::size_t>(*value)]) : stored;
}

}  // namespace

std::string RunResultText(const std::string& result) {
    return WordOf(kRunResults, kRunResultWords, result);
}

std::string CallResultText(const std::string& result) {
    return WordOf(kCallOutcomes, kCallOutcomeWords, result);
}

std::string StrangerKindText(const std::string& kind) {
    return WordOf(kStrangerKinds, kStrangerKindWords, kind);
}

std::string ConnectionStateText(const std::string& state) {
    return WordOf(kCallInStates, kCallInStateWords, state);
}

}  // namespace trv4::web
