#pragma once

// What the user's own folder asks of the system: where it goes, and how the installed readme
// is linked into it. One implementation per platform (UserFolderPosix.cpp, UserFolderWin32.cpp).

#include <filesystem>
#include <system_error>

namespace trv4 {

// The folder the program's own folder is made in: the home folder on POSIX systems, the user's
// Documents on Windows, where a Windows user looks for their files and may always write.
// Empty when the system names none.
std::filesystem::path UserFolderParent();

// Makes link show the file target: a symbolic link, which follows updates of the file. Windows
// grants symbolic links to few users, so there it falls back to a hard link (on the same
// drive), else a copy.
void LinkFile(const std::filesystem::path& target, const std::filesystem::path& link,
              std::error_code& ec);

}  // namespace trv4
