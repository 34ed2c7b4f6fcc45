#include <sys/stat.h>

#include <cstdio>

#include "poll/FilePrivacy.h"

namespace trv4::poll {

std::optional<std::string> ReadableByOthers(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;  // reading it reports why
    if ((status.st_mode & S_IROTH) == 0) return std::nullopt;
    char mode[16];
    std::snprintf(mode, sizeof mode, "mode %04o", static_cast<unsigned>(status.st_mode & 07777));
    return std::string(mode);
}

std::string MakePrivateAdvice(const std::string& path) {
    return "chmod 600 " + path;
}

}  // namespace trv4::poll
