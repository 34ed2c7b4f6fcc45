#include "platform/LineFile.h"

#include <fstream>
#include <system_error>

#include "platform/AtomicFile.h"
#include "platform/Utf8Path.h"

namespace fs = std::filesystem;

namespace trv4 {

std::vector<std::string> ReadLines(const fs::path& file, std::size_t maxBytes) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    if (!in) return lines;
    std::string text(maxBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));

    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

bool WriteLinesAtomically(const fs::path& file, const std::vector<std::string>& lines,
                          std::string& error) {
    std::error_code ec;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    if (ec) {
        error = "cannot create " + Utf8FromPath(file.parent_path()) + ": " + ec.message();
        return false;
    }
    std::string text;
    for (const std::string& line : lines) text += line + '\n';
    try {
        WriteFileAtomically(Utf8FromPath(file), text);
    } catch (const std::system_error& e) {
        error = e.what();
        return false;
    }
    return true;
}

}  // namespace trv4
