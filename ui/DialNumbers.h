#pragma once

// The number last dialled through each local port, so that a port with a modem on it offers
// its number again. Kept in a small text file, newest first, one "PORT<TAB>NUMBER" a line
// (UTF-8); lines of any other form are passed over. A port without a line is a direct line.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace trv4 {

constexpr std::size_t kDialNumberPortLimit = 8;

struct PortDialNumber {
    std::string port;
    std::string number;

    bool operator==(const PortDialNumber&) const = default;
};

// The entries of file, newest first: at most kDialNumberPortLimit, one per port, each a local
// port name and a number IsDialNumber takes. Empty when the file is missing or unreadable.
std::vector<PortDialNumber> LoadDialNumbers(const std::filesystem::path& file);

// The number kept for port, or empty.
std::string DialNumberOf(const std::filesystem::path& file, const std::string& port);

// Puts port's number first (an empty number forgets the port) and rewrites the file in one
// step, creating its folder. False, with the reason in error, for a network port, a port name
// that cannot be kept on a line, a number IsDialNumber refuses, or a file that cannot be
// written.
bool RememberDialNumber(const std::filesystem::path& file, const std::string& port,
                        const std::string& number, std::string& error);

// UserConfigFolder()/dial-numbers, or empty.
std::filesystem::path DefaultDialNumbersFile();

}  // namespace trv4
