// The user's configuration folder after the XDG base directory rules.

#include <cstdlib>

#include "platform/ProgramName.h"
#include "platform/UserConfigFolder.h"

namespace trv4 {

std::filesystem::path UserConfigFolder() {
    // The rules ignore a relative XDG_CONFIG_HOME.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return std::filesystem::path(config) / kProgramName;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".config" / kProgramName;
    }
    return {};
}

}  // namespace trv4
