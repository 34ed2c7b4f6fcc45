/*
 * Turns TOML text into a checked MeterList and, when given a path, reads that text from disk
 * first. Each parse gets its own ListChecker, which reads the keys and reports faults as
 * MeterListError; loading then applies the privacy rule, which needs the checker's finding that
 * access codes are present.
 */
#include "poll/list/MeterList.h"

#include <toml++/toml.h>

#include <algorithm>

#include "platform/Utf8Path.h"
#include "poll/list/MeterListChecker.h"
#include "poll/list/MeterListFile.h"

namespace trv4::poll {

MeterList ParseMeterList(std::string_view text, const std::string& fileName,
                         const std::string& folder, int currentYear) {
    toml::table root;
    try {
        root = toml::parse(text, fileName);
    } catch (const toml::parse_error& error) {
        const auto& where = error.source().begin;
        throw MeterListError(fileName + ":" + std::to_string(where.line) + ":" +
                             std::to_string(where.column) + ": " +
                             std::string(error.description()));
    }
    return ListChecker(fileName, folder, currentYear).Check(root);
}

std::optional<std::pair<std::string, std::uint16_t>> SplitListenAddress(const std::string& text) {
    // The last colon divides host from port: "[::1]:4059" gives "[::1]" and "4059", and the
    // brackets come off below.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return std::nullopt;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return std::nullopt;  // an IPv6 address goes in brackets
    }
    // At most five digits reach stoi, so it cannot overflow; 99999 is then refused as above 65535.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int number = std::stoi(port);
    if (number > 65535) return std::nullopt;
    return std::pair{host, static_cast<std::uint16_t>(number)};
}

MeterList LoadMeterList(const std::string& path, int currentYear) {
    const FileWithPrivacy file = ReadMeterListFile(path);
    // A bare file name has no parent path, so its folder becomes ".".
    const std::string folder = Utf8FromPath(PathFromUtf8(path).parent_path());
    MeterList list = ParseMeterList(file.text, path, folder.empty() ? "." : folder, currentYear);
    if (list.hasAccessCodes) RefuseUnlessPrivate(file, path);
    return list;
}

}  // namespace trv4::poll
