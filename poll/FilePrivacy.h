#pragma once

#include <optional>
#include <string>

namespace trv4::poll {

// Why users other than the file's owner (and, on POSIX, its group) may read the file: its mode
// ("mode 0644"), or on Windows the access list's entry that lets them; nothing when they may
// not.
std::optional<std::string> ReadableByOthers(const std::string& path);

// A command that makes the file the owner's alone, for the refusal's text.
std::string MakePrivateAdvice(const std::string& path);

}  // namespace trv4::poll
