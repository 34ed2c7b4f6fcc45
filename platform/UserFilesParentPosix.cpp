/*
 * Takes the home folder from HOME, or from the user database when HOME is unset or empty.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/UserFilesParent.h"

namespace trv4 {

std::filesystem::path UserFilesParent() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return home;
    if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr)
        return user->pw_dir;
    return {};
}

}  // namespace trv4
