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

// Writes the bytes to a fresh temporary file beside target and flushes them; returns its name.
std::wstring WriteTemporaryBeside(const std::wstring& target, const std::string& path,
                                  const std::string& bytes) {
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
    if (error != 0) {
        DeleteFileW(temporary.c_str());
        ThrowWriteError(error, path);
    }
    return temporary;
}

}  // namespace

void WriteFileAtomically(const std::string& path, const std::string& bytes) {
    const std::wstring target = WideFromUtf8(path);
    const std::wstring temporary = WriteTemporaryBeside(target, path, bytes);
    // Replaces an existing file in one step; write-through: the move is on the disk when the
    // call returns.
    if (!MoveFileExW(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(temporary.c_str());
        ThrowWriteError(error, path);
    }
}

std::string WriteFileUnderNewName(const std::string& path, const std::string& bytes) {
    const std::wstring temporary = WriteTemporaryBeside(WideFromUtf8(path), path, bytes);
    for (int number = 1; number <= kMaxNameNumber; ++number) {
        const std::string name = number == 1 ? path : NumberedName(path, number);
        // Without MOVEFILE_REPLACE_EXISTING the move fails on a name that is taken.
        if (MoveFileExW(temporary.c_str(), WideFromUtf8(name).c_str(), MOVEFILE_WRITE_THROUGH))
            return name;
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            DeleteFileW(temporary.c_str());
            ThrowWriteError(error, name);
        }
    }
    DeleteFileW(temporary.c_str());
    ThrowWriteError(ERROR_FILE_EXISTS, path);
}

}  // namespace trv4
