#include "ui/DialNumbers.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "link/DialSettings.h"
#include "link/net/PortAddress.h"
#include "platform/AtomicFile.h"
#include "platform/UserConfigFolder.h"
#include "platform/Utf8Path.h"

namespace fs = std::filesystem;

namespace trv4 {

namespace {

// Eight short lines are far below this; anything longer is not ours.
constexpr std::size_t kMaxFileBytes = 16 * 1024;
constexpr std::size_t kMaxPortLength = 300;

bool IsKeptPort(const std::string& port) {
    return !port.empty() && port.size() <= kMaxPortLength && !IsNetworkPortName(port) &&
           std::none_of(port.begin(), port.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

std::vector<PortDialNumber> LoadDialNumbers(const fs::path& file) {
    std::vector<PortDialNumber> entries;
    std::ifstream in(file, std::ios::binary);
    if (!in) return entries;
    std::string text(kMaxFileBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));

    std::size_t start = 0;
    while (start < text.size() && entries.size() < kDialNumberPortLimit) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        PortDialNumber entry{line.substr(0, tab), line.substr(tab + 1)};
        const bool known =
            std::any_of(entries.begin(), entries.end(),
                        [&](const PortDialNumber& e) { return e.port == entry.port; });
        if (!known && IsKeptPort(entry.port) && IsDialNumber(entry.number))
            entries.push_back(std::move(entry));
    }
    return entries;
}

std::string DialNumberOf(const fs::path& file, const std::string& port) {
    for (const PortDialNumber& entry : LoadDialNumbers(file)) {
        if (entry.port == port) return entry.number;
    }
    return {};
}

bool RememberDialNumber(const fs::path& file, const std::string& port, const std::string& number,
                        std::string& error) {
    if (!IsKeptPort(port)) {
        error = "not a local port name: " + port;
        return false;
    }
    if (!number.empty() && !IsDialNumber(number)) {
        error = "not a telephone number: " + number;
        return false;
    }
    const std::vector<PortDialNumber> kept = LoadDialNumbers(file);
    std::vector<PortDialNumber> entries = kept;
    std::erase_if(entries, [&](const PortDialNumber& e) { return e.port == port; });
    if (!number.empty()) entries.insert(entries.begin(), {port, number});
    if (entries.size() > kDialNumberPortLimit) entries.resize(kDialNumberPortLimit);
    // A direct line read again and again leaves the file (and its folder) alone.
    if (entries == kept) return true;

    std::error_code ec;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    if (ec) {
        error = "cannot create " + file.parent_path().string() + ": " + ec.message();
        return false;
    }
    std::string text;
    for (const PortDialNumber& e : entries) text += e.port + '\t' + e.number + '\n';
    try {
        WriteFileAtomically(Utf8FromPath(file), text);
    } catch (const std::system_error& e) {
        error = e.what();
        return false;
    }
    return true;
}

fs::path DefaultDialNumbersFile() {
    const fs::path folder = UserConfigFolder();
    return folder.empty() ? fs::path() : folder / "dial-numbers";
}

}  // namespace trv4
