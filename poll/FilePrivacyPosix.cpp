/*
 * Opens the file once, takes its mode from fstat and then reads to the end, so the verdict and the
 * text stay a pair even if the path is replaced meanwhile. A failed open or read throws, while a
 * failed fstat is only noted in the result, which still carries the text and leaves the decision
 * to the caller.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "poll/FilePrivacy.h"

namespace trv4::poll {
namespace {

class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

FileWithPrivacy ReadFileWithPrivacy(const std::string& path) {
    const OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd() < 0) throw FileReadError(std::strerror(errno));
    FileWithPrivacy result;
    struct stat status {};
    if (::fstat(file.fd(), &status) != 0) {
        result.checkFailed = std::strerror(errno);
    } else if ((status.st_mode & S_IROTH) != 0) {
        char mode[16];
        // The mask drops the file-type bits: a regular file's st_mode 0100644 gives "mode 0644".
        std::snprintf(mode, sizeof mode, "mode %04o",
                      static_cast<unsigned>(status.st_mode & 07777));
        result.readableByOthers = mode;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileReadError(std::strerror(errno));
        if (n == 0) break;
        result.text.append(buffer, static_cast<std::size_t>(n));
    }
    return result;
}

std::string MakePrivateAdvice(const std::string& path) {
    return "chmod 600 " + path;
}

}  // namespace trv4::poll
