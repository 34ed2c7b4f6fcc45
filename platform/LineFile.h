#pragma once

// Small files the program keeps of one entry a line (UTF-8): read with a cap on their size, and
// rewritten whole in one step, so that a reader sees the old file or the new one, never a part.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace trv4 {

// The lines of the first maxBytes bytes of file, each without its "\n" or "\r\n"; empty when the
// file is missing or unreadable. Which lines count is the caller's.
std::vector<std::string> ReadLines(const std::filesystem::path& file, std::size_t maxBytes);

// Writes each line followed by "\n" to file with WriteFileAtomically, creating its folder first.
// False, with the reason in error, when the folder cannot be made or the file cannot be written.
bool WriteLinesAtomically(const std::filesystem::path& file, const std::vector<std::string>& lines,
                          std::string& error);

}  // namespace trv4
