#include "ui/UserFolder.h"

#include <system_error>

#include "platform/FileLink.h"

namespace fs = std::filesystem;

namespace trv4 {

namespace {

// Paths in messages, as UTF-8 whatever the system's own encoding.
std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// A link is made only where there is no readme.txt at all, or a link whose file has gone
// (the program was installed elsewhere); the info window reports anything else it meets.
void LinkReadme(const fs::path& folder, const fs::path& readme) {
    std::error_code ec;
    if (readme.empty() || !fs::is_regular_file(readme, ec)) return;
    const fs::path link = folder / "readme.txt";
    const fs::file_status status = fs::symlink_status(link, ec);
    if (fs::is_symlink(status) && !fs::exists(link, ec)) {
        fs::remove(link, ec);
    } else if (fs::exists(status)) {
        return;
    }
    LinkFile(fs::absolute(readme, ec), link, ec);  // without it the program still works
}

}  // namespace

std::string EnterUserFolder(const fs::path& home, const fs::path& readme) {
    const fs::path folder = home / kUserFolderName;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        if (home.empty() || !fs::is_directory(home, ec)) {
            return "Не найдена домашняя папка \"" + Utf8(home) + "\"";
        }
        if (!fs::create_directory(folder, ec) && !ec)
            ec = std::make_error_code(std::errc::not_a_directory);
        if (ec) return "Не удалось создать папку \"" + Utf8(folder) + "\": " + ec.message();
    }
    fs::current_path(folder, ec);
    if (ec) return "Не удалось перейти в папку \"" + Utf8(folder) + "\": " + ec.message();
    LinkReadme(folder, readme);
    return {};
}

fs::path BundledReadme(const fs::path& programFolder) {
    std::error_code ec;
    for (const fs::path& candidate :
         {programFolder / ".." / "share" / "trv4-monitor" / "readme.txt",
          programFolder / "readme.txt"}) {
        if (fs::is_regular_file(candidate, ec)) return candidate.lexically_normal();
    }
    return {};
}

}  // namespace trv4
