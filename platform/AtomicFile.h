#pragma once

#include <string>

namespace trv4 {

// Writes bytes to path, replacing any file of that name. The bytes go to a file beside it that
// is then renamed over it: the final name only ever holds a complete file, and an older file
// survives a failed rewrite. Throws std::system_error with the system's reason ("Не удалось
// записать файл <path>: <reason>"); no partial file is left behind.
void WriteFileAtomically(const std::string& path, const std::string& bytes);

}  // namespace trv4
