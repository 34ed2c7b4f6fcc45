#pragma once

#include <string>
#include <string_view>

namespace trv4 {

// Windows-1251 at the boundaries; UTF-8 inside the program.
// Every one of the 256 bytes decodes (0x98, unassigned in 1251, maps to U+0098), so
// Cp1251ToUtf8 followed by Utf8ToCp1251 gives back the same bytes.
std::string Cp1251ToUtf8(std::string_view bytes);
// Characters 1251 cannot hold, and malformed UTF-8, become '?': one byte per character,
// so the rest of the line is kept intact.
std::string Utf8ToCp1251(std::string_view text);
// Number of characters (code points) of UTF-8 text; a malformed byte counts as one.
std::size_t Utf8Length(std::string_view text);

}  // namespace trv4
