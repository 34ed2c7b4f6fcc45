/*
 * Keeps a short list of network addresses in a text file, the newest on the first line.
 * Remembering an address loads the list, moves or adds the address at the front, cuts the list to
 * the limit and writes it all back. Loading and remembering apply the same test, IsRecentAddress,
 * so an address that was accepted for writing is also accepted when read again.
 */
#include "ports/RecentAddresses.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "link/net/PortAddress.h"
#include "platform/AtomicFile.h"
#include "platform/Utf8Path.h"

namespace fs = std::filesystem;

namespace trv4 {

namespace {

// A list of eight addresses is far below this; anything longer is not ours.
constexpr std::size_t kMaxFileBytes = 16 * 1024;
constexpr std::size_t kMaxNameLength = 300;

bool IsRecentAddress(const std::string& name) {
    std::string ignored;
    return name.size() <= kMaxNameLength && ParseNetworkAddress(name, ignored).has_value();
}

}  // namespace

std::vector<std::string> LoadRecentAddresses(const fs::path& file) {
    std::vector<std::string> names;
    std::ifstream in(file, std::ios::binary);
    if (!in) return names;
    std::string text(kMaxFileBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A shorter file ends the read early and leaves the stream in a failed state; gcount still
    // tells how many bytes arrived, and the unused zeros are cut off.
    text.resize(static_cast<std::size_t>(in.gcount()));

    std::size_t start = 0;
    while (start < text.size() && names.size() < kRecentAddressLimit) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its newline. start then lands one past the end of the text, which
        // ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // The file is opened as binary, so a line ending of CR LF leaves its CR here, and the
        // address would not match its plain copy.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The first copy is the newest, so later ones are dropped. Lines passed over do not count
        // towards the limit.
        if (IsRecentAddress(line) && std::find(names.begin(), names.end(), line) == names.end()) {
            names.push_back(std::move(line));
        }
    }
    return names;
}

bool RememberRecentAddress(const fs::path& file, const std::string& name, std::string& error) {
    if (!IsRecentAddress(name)) {
        error = "not a network address: " + name;
        return false;
    }
    std::vector<std::string> names = LoadRecentAddresses(file);
    // The older copy goes first, so the list never holds the name twice: with A, B, C stored,
    // remembering C gives C, A, B.
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
    names.insert(names.begin(), name);
    if (names.size() > kRecentAddressLimit) names.resize(kRecentAddressLimit);

    std::error_code ec;
    // A folder that exists already is no error. A bare file name has no parent to create and
    // leaves ec clear.
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    if (ec) {
        error = "cannot create " + file.parent_path().string() + ": " + ec.message();
        return false;
    }
    std::string text;
    for (const std::string& n : names) text += n + '\n';
    try {
        WriteFileAtomically(Utf8FromPath(file), text);
    } catch (const std::system_error& e) {
        error = e.what();
        return false;
    }
    return true;
}

fs::path DefaultRecentAddressesFile() {
    const fs::path folder = UserConfigFolder();
    // Joining to an empty folder would give a relative path, and the list would land in the
    // current directory.
    return folder.empty() ? fs::path() : folder / "recent-addresses";
}

}  // namespace trv4
