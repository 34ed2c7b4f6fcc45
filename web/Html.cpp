/*
 * Turns plain text into forms that HTML, addresses and JSON can hold, puts the common frame around
 * each page and translates stored outcome words. The three encoders go through the text byte by
 * byte and differ in what they replace. PageHtml escapes the title and the user itself but takes
 * body and scripts as finished markup, so their builders must have escaped every value already.
 * The outcome functions differ only in their word tables and share Word for the lookup.
 */
#include "web/Html.h"

#include <cstdio>

namespace trv4::web {
namespace {

// An unknown key comes back unchanged, so a new stored outcome is still shown, though
// untranslated. The result is plain text, and callers escape it.
std::string Word(const std::map<std::string, std::string>& words, const std::string& key) {
    const auto found = words.find(key);
    return found != words.end() ? found->second : key;
}

}  // namespace

// Bytes of multi-byte UTF-8 characters are all 0x80 or above, so they match no case and pass
// whole. Call it once per value: a second pass turns "&lt;" into "&amp;lt;".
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
        // A plain char may be signed; byte 0xD0 would then be negative and print as FFFFFFD0
        // instead of D0.
        const auto byte = static_cast<unsigned char>(c);
        // Everything outside this set is encoded, so a space becomes %20, not "+", and "Я" becomes
        // %D0%AF. A slash is kept.
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' || c == '~' ||
            c == '/') {
            out += c;
        } else {
            // Holds the percent sign, two digits and the closing zero, with nothing to spare.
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
            // The quote or backslash itself follows the added backslash; both are ASCII, so no
            // UTF-8 sequence is split.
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
    // Scripts stand after main, so the elements they look up are already in the document when they
    // run.
    page += "<main>\n<h1>" + Escape(title) + "</h1>\n" + body + "</main>\n" + scripts +
            "</body>\n</html>\n";
    return page;
}

// The keys are the words KnownResults in the fleet page accepts; keep the two in step.
std::string RunResultText(const std::string& result) {
    static const std::map<std::string, std::string> words{{"completed", "прочитан"},
                                                          {"incomplete", "прочитан не полностью"},
                                                          {"failed", "не прочитан"},
                                                          {"stopped", "остановлен"},
                                                          {"port-not-opened", "порт не открыт"},
                                                          {"call-failed", "звонок не удался"}};
    return Word(words, result);
}

std::string CallResultText(const std::string& result) {
    static const std::map<std::string, std::string> words{
        {"connected", "соединение"},        {"busy", "занято"},
        {"no-answer", "нет ответа"},        {"no-carrier", "нет несущей"},
        {"no-dialtone", "нет гудка"},       {"error", "ошибка модема"},
        {"cme-error", "ошибка сети"},       {"init-refused", "модем отверг настройку"},
        {"modem-silent", "модем молчит"},   {"no-connect-in-time", "нет соединения вовремя"},
        {"carrier-lost", "связь прервана"}, {"abandoned", "прерван"}};
    return Word(words, result);
}

std::string StrangerKindText(const std::string& kind) {
    static const std::map<std::string, std::string> words{{"unknown", "неизвестный идентификатор"},
                                                          {"silent", "не назвался"},
                                                          {"garbage", "не идентификатор"},
                                                          {"over-cap", "сверх предела соединений"}};
    return Word(words, kind);
}

std::string ConnectionStateText(const std::string& state) {
    static const std::map<std::string, std::string> words{{"disconnected", "нет"},
                                                          {"waiting", "ждёт"},
                                                          {"reading", "читается"},
                                                          {"idle", "на связи"}};
    return Word(words, state);
}

}  // namespace trv4::web
