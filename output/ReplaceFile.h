#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace trv4 {

// Writes data to a new file beside path, flushes it to the disk and moves it over path in
// one step: the name only ever holds a complete file, and an older file survives a failed
// rewrite. Leaves nothing behind on failure. Returns the system's code, empty on success.
std::error_code ReplaceFileContents(const std::string& path, std::string_view data);

}  // namespace trv4
