#pragma once

#include <stdexcept>
#include <string>

namespace trv4::web {

// The console's users: a file of "name:hash" lines, the hash as crypto_pwhash_str writes it
// (Argon2id with its salt and costs). Read anew at every check, so a user added or removed
// counts at once, without a restart.

// A name of letters, digits, '.', '_', '-' (1 to 64 of them).
bool IsUserName(const std::string& name);

// Whether the file names the user with this password. A missing or unreadable file lets no one
// in. The time taken does not tell whether the name is there.
bool CheckUser(const std::string& path, const std::string& name, const std::string& password);

// Makes what CheckUser needs for a name that is not there, so that even the first such check
// takes no longer than one for a user.
void PrepareUserChecks();

// Whether the file names any user (the console warns at its start when it does not).
bool AnyUser(const std::string& path);

// Adds the user or replaces its hash; the file is rewritten whole, readable by its owner only.
// Throws UsersFileError.
void AddUser(const std::string& path, const std::string& name, const std::string& password);

class UsersFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace trv4::web
