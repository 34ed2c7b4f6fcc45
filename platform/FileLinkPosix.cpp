/*
 * Stores target in a symbolic link as given; a relative one resolves from the link's folder.
 */
#include "platform/FileLink.h"

namespace trv4 {

void LinkFile(const std::filesystem::path& target, const std::filesystem::path& link,
              std::error_code& ec) {
    std::filesystem::create_symlink(target, link, ec);
}

}  // namespace trv4
