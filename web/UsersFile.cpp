/*
 * Keeps the console's users in a text file, one "name:hash" per line, with password hashes made
 * and checked by libsodium. CheckUser reads the file afresh at each login with a valid name, so a
 * changed file counts at once without a restart. AddUser rewrites the whole file through a
 * temporary one. PrepareUserChecks is meant to run before the first login, so that no login has to
 * wait for the decoy hash to be made.
 */
#include "web/UsersFile.h"

#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/Utf8Path.h"

namespace trv4::web {
namespace {

struct UserLine {
    std::string name;
    std::string hash;
};

void InitSodium() {
    // sodium_init gives 1 when it has already run, so repeated calls are fine and only a negative
    // result is a failure.
    if (sodium_init() < 0) throw UsersFileError("libsodium cannot start");
}

std::vector<UserLine> ReadUsers(const std::string& path) {
    std::vector<UserLine> users;
    std::ifstream file(PathFromUtf8(path), std::ios::binary);
    std::string line;
    // A file that cannot be opened gives no users. Lines without a colon or with nothing before it
    // are skipped, and a '\r' at the end is dropped so that it does not become part of the hash.
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) continue;
        users.push_back({line.substr(0, colon), line.substr(colon + 1)});
    }
    return users;
}

// A hash of a password no one knows, checked for a name that is not there, so that the answer
// takes as long as for one that is.
const std::string& DecoyHash() {
    // Made once, at the first call. Should hashing fail, the text stays empty and Verify returns
    // false at once.
    static const std::string hash = [] {
        char out[crypto_pwhash_STRBYTES];
        const char decoy[] = "decoy password of no user";
        if (crypto_pwhash_str(out, decoy, sizeof decoy - 1, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
            return std::string();
        return std::string(out);
    }();
    return hash;
}

bool Verify(const std::string& hash, const std::string& password) {
    return !hash.empty() &&
           crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace

bool IsUserName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name) {
        // The colon and line ends must stay out, as they separate the file's fields and lines.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool CheckUser(const std::string& path, const std::string& name, const std::string& password) {
    InitSodium();
    if (IsUserName(name))
        for (const UserLine& user : ReadUsers(path))
            if (user.name == name) return Verify(user.hash, password);
    // The result is ignored on purpose: only the time spent matters, and the answer is false
    // either way.
    Verify(DecoyHash(), password);
    return false;
}

void PrepareUserChecks() {
    InitSodium();
    DecoyHash();
}

bool AnyUser(const std::string& path) {
    return !ReadUsers(path).empty();
}

void AddUser(const std::string& path, const std::string& name, const std::string& password) {
    InitSodium();
    if (!IsUserName(name))
        throw UsersFileError("a user name is 1 to 64 letters, digits, '.', '_' or '-'");
    if (password.empty()) throw UsersFileError("the password is empty");
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw UsersFileError("out of memory while hashing the password");
    std::ostringstream text;
    bool replaced = false;
    // The other users keep their order and hashes, and a known name is replaced in its place.
    // Lines ReadUsers skips are not carried over.
    for (const UserLine& user : ReadUsers(path)) {
        if (user.name == name) {
            text << name << ':' << hash << '\n';
            replaced = true;
        } else {
            text << user.name << ':' << user.hash << '\n';
        }
    }
    if (!replaced) text << name << ':' << hash << '\n';
    // Made private while still empty, then filled, then renamed over the old file: the hashes
    // are never readable by others, and the old file stays whole until the new one is.
    const std::filesystem::path target = PathFromUtf8(path);
    // Beside the target, so the rename stays within one file system.
    std::filesystem::path fresh = target;
    fresh += ".new";
    try {
        std::ofstream(fresh, std::ios::binary | std::ios::trunc).close();
        std::filesystem::permissions(
            fresh, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // Opening the existing file again keeps the permissions just set.
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out << text.str();
        out.close();
        // Tested after close, since buffered text may fail to reach the disk only then.
        if (!out) throw UsersFileError("cannot write " + Utf8FromPath(fresh));
        std::filesystem::rename(fresh, target);
    } catch (const std::filesystem::filesystem_error& error) {
        // With an error code, a failed removal cannot throw and hide the first error.
        std::error_code ignored;
        std::filesystem::remove(fresh, ignored);
        throw UsersFileError(error.what());
    }
}

}  // namespace trv4::web
