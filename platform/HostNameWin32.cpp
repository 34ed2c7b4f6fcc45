#include <windows.h>

#include <iterator>

#include "platform/HostName.h"
#include "platform/WindowsText.h"

namespace trv4 {

std::string HostName() {
    wchar_t name[256] = {};
    DWORD size = static_cast<DWORD>(std::size(name));
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
    return Utf8FromWide(std::wstring_view(name, size));
}

}  // namespace trv4
