#pragma once

#include <optional>
#include <string>

namespace trv4::poll {

// Why users other than the file's owner and group may read the file (its mode, e.g.
// "mode 0644"); nothing when they may not. Where the system keeps no such bits (Windows),
// nothing.
std::optional<std::string> ReadableByOthers(const std::string& path);

}  // namespace trv4::poll
