#include <windows.h>

#include "platform/AppendFile.h"
#include "platform/WindowsText.h"

namespace trv4 {

std::optional<AppendFailure> AppendToFile(const std::string& path, std::string_view data) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end of the file,
    // even while another program appends too. Shared for reading, writing and deleting, so
    // the log can be watched (and even removed) while the program runs.
    const HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return AppendFailure{true, WindowsError(GetLastError())};

    std::optional<AppendFailure> failure;
    DWORD written = 0;
    if (data.size() > MAXDWORD) {
        failure = AppendFailure{false, WindowsError(ERROR_INVALID_PARAMETER)};
    } else if (!WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
        // Windows fails a write that does not fit on the disk as a whole.
        failure = AppendFailure{false, WindowsError(GetLastError())};
    } else if (written != data.size()) {
        failure = AppendFailure{false, WindowsError(ERROR_DISK_FULL)};
    }
    if (!CloseHandle(file) && !failure) {
        failure = AppendFailure{false, WindowsError(GetLastError())};
    }
    return failure;
}

}  // namespace trv4
