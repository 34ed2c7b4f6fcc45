/*
 * Finds the home folder from the environment or else the user database, and links files
 * symbolically.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "ui/UserFolderPlatform.h"

namespace fs = std::filesystem;

namespace trv4 {

fs::path UserFolderParent() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset, so the password entry decides.
    if (home != nullptr && *home != '\0') return home;
    if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr)
        return user->pw_dir;
    return {};
}

void LinkFile(const fs::path& target, const fs::path& link, std::error_code& ec) {
    fs::create_symlink(target, link, ec);
}

}  // namespace trv4
