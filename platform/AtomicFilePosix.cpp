// Atomic file writing on POSIX: a temporary file beside the target, fsync, rename.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/AtomicFile.h"

namespace trv4 {
namespace {

[[noreturn]] void ThrowWriteError(int error, const std::string& path) {
    // what() becomes "<text>: <system's reason>".
    throw std::system_error(error, std::system_category(), "Не удалось записать файл " + path);
}

// A name beside the target that no other writer (thread or process) picks at the same time.
std::string TemporaryNameFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes the bytes to a fresh temporary file beside path and syncs them; returns its name.
std::string WriteTemporaryBeside(const std::string& path, const std::string& bytes) {
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = TemporaryNameFor(path);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) ThrowWriteError(errno, path);

    int error = 0;
    if (!WriteAll(fd, bytes) || ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        ThrowWriteError(error, path);
    }
    return temporary;
}

// Gives the temporary file the name only when no file has it: true when taken.
bool TakeName(const std::string& temporary, const std::string& name) {
    if (::link(temporary.c_str(), name.c_str()) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) {
        const int error = errno;
        ::unlink(temporary.c_str());
        ThrowWriteError(error, name);
    }
    // No hard links on this file system (FAT on a USB stick): claim the name with an empty
    // file, then move the whole file over it.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) return false;
    const int error = fd < 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    if (error == 0 && std::rename(temporary.c_str(), name.c_str()) == 0) return true;
    const int renameError = error != 0 ? error : errno;
    ::unlink(temporary.c_str());
    ThrowWriteError(renameError, name);
}

}  // namespace

void WriteFileAtomically(const std::string& path, const std::string& bytes) {
    const std::string temporary = WriteTemporaryBeside(path, bytes);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        ThrowWriteError(error, path);
    }
}

std::string WriteFileUnderNewName(const std::string& path, const std::string& bytes) {
    const std::string temporary = WriteTemporaryBeside(path, bytes);
    for (int number = 1; number <= kMaxNameNumber; ++number) {
        const std::string name = number == 1 ? path : NumberedName(path, number);
        if (TakeName(temporary, name)) {
            ::unlink(temporary.c_str());  // gone already when it was moved
            return name;
        }
    }
    ::unlink(temporary.c_str());
    ThrowWriteError(EEXIST, path);
}

}  // namespace trv4
