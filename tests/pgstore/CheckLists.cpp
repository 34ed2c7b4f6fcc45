#include "CheckLists.h"

#include <cctype>

namespace trv4::test {
namespace {

bool NameStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool NamePart(char c) {
    return NameStart(c) || std::isdigit(static_cast<unsigned char>(c));
}
bool Digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The end of the quoted text starting at at (a doubled quote stays inside), and its content.
std::size_t QuotedEnd(std::string_view text, std::size_t at, std::string* content) {
    const char quote = text[at];
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] != quote) {
            if (content) *content += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == quote) {
            if (content) *content += quote;
            ++i;
            continue;
        }
        return i + 1;
    }
    return text.size();
}

bool KeywordAt(std::string_view text, std::size_t at, std::string_view word) {
    if (at + word.size() > text.size() || (at > 0 && NamePart(text[at - 1]))) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
    return at + word.size() == text.size() || !NamePart(text[at + word.size()]);
}

}  // namespace

std::vector<std::string> CheckClauses(std::string_view statement) {
    std::vector<std::string> clauses;
    std::size_t i = 0;
    while (i < statement.size()) {
        const char c = statement[i];
        if (c == '\'' || c == '"') {
            i = QuotedEnd(statement, i, nullptr);
            continue;
        }
        if (!KeywordAt(statement, i, "CHECK")) {
            ++i;
            continue;
        }
        i += 5;
        while (i < statement.size() && std::isspace(static_cast<unsigned char>(statement[i]))) ++i;
        if (i >= statement.size() || statement[i] != '(') continue;
        const std::size_t open = i;
        int depth = 0;
        while (i < statement.size()) {
            if (statement[i] == '\'' || statement[i] == '"') {
                i = QuotedEnd(statement, i, nullptr);
                continue;
            }
            if (statement[i] == '(') ++depth;
            if (statement[i] == ')' && --depth == 0) break;
            ++i;
        }
        clauses.emplace_back(statement.substr(open + 1, i - open - 1));
        ++i;
    }
    return clauses;
}

CheckList ParseCheck(std::string_view clause) {
    CheckList check;
    std::set<std::string> texts, numbers;
    std::size_t i = 0;
    while (i < clause.size()) {
        const char c = clause[i];
        if (c == '\'') {
            std::string text;
            i = QuotedEnd(clause, i, &text);
            texts.insert(text);
        } else if (c == '"') {
            std::string name;
            i = QuotedEnd(clause, i, &name);
            if (check.column.empty()) check.column = name;
        } else if (NameStart(c)) {
            const std::size_t start = i;
            while (i < clause.size() && NamePart(clause[i])) ++i;
            if (check.column.empty()) check.column = std::string(clause.substr(start, i - start));
        } else if (Digit(c)) {
            const std::size_t start = i;
            while (i < clause.size() && (Digit(clause[i]) || clause[i] == '.')) ++i;
            numbers.insert(std::string(clause.substr(start, i - start)));
        } else {
            ++i;
        }
    }
    check.allowed = texts.empty() ? numbers : texts;
    return check;
}

}  // namespace trv4::test
