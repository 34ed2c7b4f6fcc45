/*
 * Replaces a file through a temporary one beside it, using the Win32 calls. The helpers report
 * failure by false plus the thread's last error, which ReplaceFileContents copies into a local
 * before the next call can overwrite it.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "link/WindowsText.h"
#include "output/ReplaceFile.h"

namespace trv4 {

namespace {

// A name beside the target that no other writer (thread or process) picks at the same time.
std::wstring TemporaryNameFor(const std::wstring& path) {
    static std::atomic<unsigned> counter{0};
    return path + L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(counter++);
}

bool WriteAll(HANDLE file, std::string_view data) {
    while (!data.empty()) {
        // WriteFile takes a 32-bit length, so larger data goes out in pieces of at most 1 GiB: 2.5
        // GiB needs at least three writes.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, data.data(), chunk, &written, nullptr)) return false;
        if (written == 0) {
            // Gives the caller an error to read, since WriteFile itself succeeded here.
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        data.remove_prefix(written);
    }
    return true;
}

}  // namespace

std::error_code ReplaceFileContents(const std::string& path, std::string_view data) {
    const std::wstring target = WideFromUtf8(path);
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = TemporaryNameFor(target);
        // CREATE_NEW fails on an existing name instead of opening it, which leads to a try with
        // the next counter value. Share mode 0 keeps others from opening the file while it is
        // being written.
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) return WindowsError(GetLastError());

    DWORD error = 0;
    if (!WriteAll(file, data) || !FlushFileBuffers(file)) error = GetLastError();
    // The handle must be closed before the move, because a file opened without delete sharing
    // cannot be renamed.
    if (!CloseHandle(file) && error == 0) error = GetLastError();
    // Replaces an existing file in one step; write-through: the move is on the disk when the
    // call returns.
    if (error == 0 && !MoveFileExW(temporary.c_str(), target.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
    }
    if (error != 0) {
        DeleteFileW(temporary.c_str());
        return WindowsError(error);
    }
    return {};
}

}  // namespace trv4
