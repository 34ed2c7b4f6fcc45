#pragma once

#include <string>

#include "platform/NumberedName.h"

namespace trv4 {

// Writes bytes to path, replacing any file of that name. The bytes go to a file beside it that
// is then renamed over it: the final name only ever holds a complete file, and an older file
// survives a failed rewrite. Throws std::system_error with the system's reason ("Не удалось
// записать файл <path>: <reason>"); no partial file is left behind.
void WriteFileAtomically(const std::string& path, const std::string& bytes);

// Like WriteFileAtomically, but never replaces a file: when path is taken the bytes go under
// the first free name of path with "_2", "_3", ... before its extension, and that name is
// returned. Taking a name is one step of the file system (a hard link, or on Windows a move
// that does not replace), so two writers, threads or processes, never take the same name.
// Gives up (the system's "file exists") after this many names.
constexpr int kMaxNameNumber = 10000;
std::string WriteFileUnderNewName(const std::string& path, const std::string& bytes);

}  // namespace trv4
