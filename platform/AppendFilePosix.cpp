#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/AppendFile.h"

namespace trv4 {

namespace {

std::error_code Errno(int value) {
    return {value, std::system_category()};
}

}  // namespace

std::optional<AppendFailure> AppendToFile(const std::string& path, std::string_view data) {
    // O_APPEND: every write lands at the end even while another program writes the file too.
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return AppendFailure{true, Errno(errno)};

    ssize_t written;
    do {
        written = ::write(fd, data.data(), data.size());
    } while (written < 0 && errno == EINTR);
    int error = 0;
    if (written < 0) {
        error = errno;
    } else if (static_cast<std::size_t>(written) != data.size()) {
        error = ENOSPC;
        // Take the part back, unless another writer has appended behind it meanwhile.
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        struct stat st {};
        if (end >= written && ::fstat(fd, &st) == 0 && st.st_size == end) {
            [[maybe_unused]] const int truncated = ::ftruncate(fd, end - written);
        }
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) return AppendFailure{false, Errno(error)};
    return std::nullopt;
}

}  // namespace trv4
