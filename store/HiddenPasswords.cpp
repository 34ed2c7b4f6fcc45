/*
 * Collects the passwords found in an address and blanks them out of a message. Two scanners, one
 * for the user part of a URI and one for keyword values, append to the same list, and
 * HidePasswords then replaces each entry wherever the message holds it. The scanners search plain
 * text rather than parse, so addresses of broken form are covered, and an entry may be found twice
 * without harm.
 */
#include "store/HiddenPasswords.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace trv4 {
namespace {

bool EndsValue(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '&' || c == '"';
}

// What follows "user:" before each '@', from the scheme's "//" (or the word's start) on.
void UserInfoPasswords(const std::string& address, std::vector<std::string>& secrets) {
    // A password may itself hold '@', so each one is tried as the end: "u:a@b@host" yields "a" and
    // "a@b".
    for (std::size_t at = address.find('@'); at != std::string::npos;
         at = address.find('@', at + 1)) {
        std::size_t start = 0;
        for (std::size_t i = at; i > 0; --i) {
            const char c = address[i - 1];
            if (std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'') {
                start = i;
                break;
            }
        }
        // Skips the scheme, whose own colon would otherwise be taken for the one after the user.
        // Slashes before this word's start belong to other text.
        if (const std::size_t slashes = address.rfind("//", at);
            slashes != std::string::npos && slashes >= start)
            start = slashes + 2;
        // The first colon splits user from password, so later colons stay in the password. An
        // empty password is not collected.
        const std::size_t colon = address.find(':', start);
        if (colon != std::string::npos && colon < at && colon + 1 < at)
            secrets.push_back(address.substr(colon + 1, at - colon - 1));
    }
}

// The values of password=... (libpq keywords, or a URI's query).
void KeywordPasswords(const std::string& address, std::vector<std::string>& secrets) {
    // Only the search uses the lower-case copy. Its length is unchanged, so positions fit address,
    // from which the secret is cut with its case kept.
    std::string lower = address;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::size_t key = lower.find("password"); key != std::string::npos;
         key = lower.find("password", key + 1)) {
        std::size_t at = key + 8;
        while (at < address.size() && address[at] == ' ') ++at;
        if (at >= address.size() || address[at] != '=') continue;
        ++at;
        while (at < address.size() && address[at] == ' ') ++at;
        std::size_t end = at;
        if (at < address.size() && address[at] == '\'') {
            ++at;
            end = at;
            // A backslash skips the character after it, so an escaped quote does not end the
            // value. That can step one past the end, hence the min below.
            while (end < address.size() && address[end] != '\'')
                end += address[end] == '\\' ? 2 : 1;
            end = std::min(end, address.size());
        } else {
            while (end < address.size() && !EndsValue(address[end])) ++end;
        }
        if (end > at) secrets.push_back(address.substr(at, end - at));
    }
}

}  // namespace

std::string HidePasswords(const std::string& message, const std::string& address) {
    std::vector<std::string> secrets;
    UserInfoPasswords(address, secrets);
    KeywordPasswords(address, secrets);
    // The longest first, so a secret inside another is not left half shown.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string shown = message;
    for (const std::string& secret : secrets) {
        // Continues behind the three asterisks, so a secret such as "*" cannot match its own
        // replacement forever.
        for (std::size_t at = shown.find(secret); at != std::string::npos;
             at = shown.find(secret, at + 3))
            shown.replace(at, secret.size(), "***");
    }
    return shown;
}

}  // namespace trv4
