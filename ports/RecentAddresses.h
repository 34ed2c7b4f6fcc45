#pragma once

// Network port names that connected lately, newest first, for the port list. Kept in a small
// text file of one name a line (UTF-8); whatever else the file holds is passed over.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/UserConfigFolder.h"

namespace trv4 {

constexpr std::size_t kRecentAddressLimit = 8;

// The names in file, newest first: at most kRecentAddressLimit valid network addresses, no
// duplicates. Empty when the file is missing or unreadable.
std::vector<std::string> LoadRecentAddresses(const std::filesystem::path& file);

// Puts name first (dropping an older copy and what falls beyond the limit) and rewrites the
// file in one step with WriteFileAtomically, creating its folder: a reader sees the old list
// or the new one, never a part. False, with the reason in error, when name is no network
// address or the file cannot be written.
bool RememberRecentAddress(const std::filesystem::path& file, const std::string& name,
                           std::string& error);

// UserConfigFolder()/recent-addresses, or empty.
std::filesystem::path DefaultRecentAddressesFile();

}  // namespace trv4
