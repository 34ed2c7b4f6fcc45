#pragma once

// The working folder of a start from the desktop menu or the Start menu. Such a start has the
// home folder (or the program's own, read-only folder on Windows) as its working folder, where
// TXT/ and the exchange log would land among the user's own files or not at all; the menu entry
// asks for a folder of the program's own instead, in the home folder or, on Windows, in the
// user's Documents (UserFilesParent()). A start from a terminal keeps the folder it was given.

#include <filesystem>
#include <string>

#include "platform/ProgramName.h"

namespace trv4 {

// The option that only the desktop entry passes.
inline constexpr const char* kUserFolderOption = "--user-folder";
// The folder, under the home folder (Documents on Windows).
inline constexpr const char* kUserFolderName = kProgramName;

// Makes <home>/TRV4_Monitor (home: UserFilesParent()) when it is missing and makes it the working
// folder. When it has no readme.txt and readme names an existing file, puts a link to that file
// there, so the info window finds the installed text and follows it through updates; a readme.txt
// of the user's own is left alone. Returns an empty string on success, else the reason in Russian
// (UTF-8), and the working folder is then unchanged.
std::string EnterUserFolder(const std::filesystem::path& home, const std::filesystem::path& readme);

// The readme.txt that comes with the program whose executable lies in programFolder: the
// installed one in ../share/trv4-monitor/, else the one a build puts beside the executable.
// Empty when there is none.
std::filesystem::path BundledReadme(const std::filesystem::path& programFolder);

}  // namespace trv4
