#include <windows.h>

#include "platform/FileLink.h"

namespace fs = std::filesystem;

namespace trv4 {
namespace {

// Some systems report a link made that is not there (Wine's symbolic links): look.
bool Exists(const fs::path& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

void LinkFile(const fs::path& target, const fs::path& link, std::error_code& ec) {
    ec.clear();
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(),
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
        Exists(link))
        return;
    if (CreateHardLinkW(link.c_str(), target.c_str(), nullptr) != 0 && Exists(link)) return;
    fs::copy_file(target, link, ec);
}

}  // namespace trv4
