#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace trv4 {

// The program keeps paths as UTF-8 text. On Windows a path made from narrow text would be
// read in the ANSI code page, losing Cyrillic names; these go through char8_t, which is
// UTF-8 on every platform.
inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace trv4
