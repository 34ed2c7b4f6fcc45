// Atomic file writing on Windows: a temporary file beside the target, FlushFileBuffers, then
// MoveFileExW over it with write-through. Paths go through the wide-character calls.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <system_error>

#include "platform/AtomicFile.h"
#include "platform/WindowsText.h"

namespace trv4 {
namespace {

[[noreturn]] void ThrowWriteError(DWORD error, const std::string& path) {
    // what() becomes "<text>: <system's reason>".
    throw std::system_error(WindowsError(error), "Не удалось записать файл " + path);
}

// A name beside the target that no other writer (thread or process) picks at the same time.
std::wstring TemporaryNameFor(const std::wstring& path) {
    static std::atomic<unsigned> counter{0};
    return path + L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(counter++);
}

bool WriteAll(HANDLE file, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, data.data() + done, chunk, &written, nullptr)) return false;
        if (written == 0) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace

void WriteFileAtomically(const std::string& path, const std::string& bytes) {
    const std::wstring target = WideFromUtf8(path);
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = TemporaryNameFor(target);
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) ThrowWriteError(GetLastError(), path);

    DWORD error = 0;
    if (!WriteAll(file, bytes) || !FlushFileBuffers(file)) error = GetLastError();
    if (!CloseHandle(file) && error == 0) error = GetLastError();
    // Replaces an existing file in one step; write-through: the move is on the disk when the
    // call returns.
    if (error == 0 && !MoveFileExW(temporary.c_str(), target.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
    }
    if (error != 0) {
        DeleteFileW(temporary.c_str());
        ThrowWriteError(error, path);
    }
}

}  // namespace trv4
