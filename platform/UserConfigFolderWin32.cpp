// The user's configuration folder on Windows: the roaming application data.

#include <cstdlib>

#include "platform/ProgramName.h"
#include "platform/UserConfigFolder.h"

namespace trv4 {

std::filesystem::path UserConfigFolder() {
    // Wide characters: a user name outside the code page must not break the path.
    const wchar_t* appData = _wgetenv(L"APPDATA");
    if (appData == nullptr || appData[0] == L'\0') return {};
    return std::filesystem::path(appData) / kProgramName;
}

}  // namespace trv4
