#pragma once

// Makes link show the file target: a symbolic link, which follows updates of the file. Windows
// grants symbolic links to few users, so there it falls back to a hard link (on the same
// drive), else a copy. One implementation per platform.

#include <filesystem>
#include <system_error>

namespace trv4 {

void LinkFile(const std::filesystem::path& target, const std::filesystem::path& link,
              std::error_code& ec);

}  // namespace trv4
