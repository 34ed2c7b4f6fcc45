/*
 * Builds the Windows port list from the values of a registry key and the names in an environment
 * variable. RegistrySerialPorts reads and sorts the registry part; SystemPortList appends the
 * extra names and sorts again, since the joined list is no longer in order. No port is opened on
 * the way.
 */
#include "ports/PortListWin32.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/WindowsText.h"
#include "ports/PortList.h"

namespace trv4 {

namespace {

// A value's text data without its terminating zeros; empty when it is not text.
std::wstring TextData(const std::vector<BYTE>& data, DWORD size, DWORD type) {
    if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
    // The size is in bytes and an odd last byte is dropped. "COM3" stored with its zero is 10
    // bytes, thus 5 characters, and 4 once the zero is trimmed. Registry text may also be stored
    // without a zero, so its presence can't be assumed.
    std::wstring text(size / sizeof(wchar_t), L'\0');
    std::copy_n(data.data(), text.size() * sizeof(wchar_t), reinterpret_cast<BYTE*>(text.data()));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

// As a person counts (COM2 before COM10), one entry per name: the first one given.
void SortAsCounted(std::vector<PortEntry>& entries) {
    // PortNameLess ties only on identical names, so duplicates end up side by side for
    // std::unique. Names that differ in case, such as COM3 and com3, are both kept.
    std::stable_sort(entries.begin(), entries.end(), [](const PortEntry& a, const PortEntry& b) {
        return PortNameLess(a.name, b.name);
    });
    entries.erase(
        std::unique(entries.begin(), entries.end(),
                    [](const PortEntry& a, const PortEntry& b) { return a.name == b.name; }),
        entries.end());
}

}  // namespace

std::vector<std::string> RegistrySerialPorts(HKEY root, const wchar_t* keyPath) {
    std::vector<PortEntry> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};

    DWORD maxName = 0;
    DWORD maxData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &maxName, &maxData, nullptr, nullptr) == ERROR_SUCCESS) {
        // The longest name is reported without its terminating zero, which RegEnumValueW also
        // writes, hence the one extra character. The extra room in data keeps the buffer from
        // being empty when all values are.
        std::wstring name(maxName + 1, L'\0');
        std::vector<BYTE> data(maxData + sizeof(wchar_t));
        for (DWORD index = 0;; ++index) {
            // Both lengths go in as the buffer's capacity and come back as the length used. They
            // must be set afresh for each value, or a short one would shrink the room for the
            // next.
            DWORD nameLength = static_cast<DWORD>(name.size());
            DWORD dataSize = static_cast<DWORD>(data.size());
            DWORD type = 0;
            const LONG rc = RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type,
                                          data.data(), &dataSize);
            // A value that grew since the sizes were taken is skipped; any other failure ends
            // the list (it would come back for every index).
            if (rc == ERROR_MORE_DATA) continue;
            // This is also the normal way out: past the last value the call returns
            // ERROR_NO_MORE_ITEMS.
            if (rc != ERROR_SUCCESS) break;
            const std::string port = Utf8FromWide(TextData(data, dataSize, type));
            if (!port.empty()) ports.push_back({port, port});
        }
    }
    // Reached when the size query fails too, so the opened key is closed and the list is simply
    // empty.
    RegCloseKey(key);
    SortAsCounted(ports);
    std::vector<std::string> names;
    for (PortEntry& entry : ports) names.push_back(std::move(entry.name));
    return names;
}

std::vector<PortEntry> SystemPortList() {
    std::vector<PortEntry> ports;
    for (std::string& name :
         RegistrySerialPorts(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM")) {
        ports.push_back({name, name});
    }
    const char* extra = std::getenv("TRV4_EXTRA_PORTS");
    // An unset variable comes back as null, which a string_view can't be made from; the empty text
    // yields no entries.
    for (PortEntry& entry : ExtraPortEntries(extra != nullptr ? extra : "")) {
        ports.push_back(std::move(entry));
    }
    SortAsCounted(ports);
    return ports;
}

std::string_view TypicalPortName() {
    return "COM1";
}

}  // namespace trv4
