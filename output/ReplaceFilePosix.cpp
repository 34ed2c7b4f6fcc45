/*
 * Replaces a file through a temporary one in the same directory, so that rename stays within one
 * file system. Each step runs only if the earlier ones succeeded, except close and the final
 * unlink, which clean up.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "output/ReplaceFile.h"

namespace trv4 {

namespace {

// A name beside the target that no other writer (thread or process) picks at the same time.
std::string TemporaryNameFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

bool WriteAll(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            // The caller reads errno after a false return, so a write that makes no progress must
            // set one.
            errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::error_code ReplaceFileContents(const std::string& path, std::string_view data) {
    std::string temporary;
    int fd = -1;
    // Only a name already taken leads to another try, with the next counter value; other errors
    // end the loop at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = TemporaryNameFor(path);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return {errno, std::system_category()};

    int error = 0;
    if (!WriteAll(fd, data) || ::fsync(fd) != 0) error = errno;
    // Closes even after a failed write, but keeps the first error.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return {error, std::system_category()};
    }
    return {};
}

}  // namespace trv4
