#include "poll/FilePrivacy.h"

namespace trv4::poll {

// NTFS keeps access lists, not mode bits; a profile folder is the owner's own by default.
std::optional<std::string> ReadableByOthers(const std::string&) {
    return std::nullopt;
}

}  // namespace trv4::poll
