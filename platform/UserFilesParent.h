#pragma once

// The folder the program's own folder is made in: the home folder on POSIX systems, the user's
// Documents on Windows, where a Windows user looks for their files and may always write.
// Empty when the system names none. One implementation per platform.

#include <filesystem>

namespace trv4 {

std::filesystem::path UserFilesParent();

}  // namespace trv4
