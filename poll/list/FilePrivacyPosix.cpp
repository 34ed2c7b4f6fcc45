#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "poll/list/FilePrivacy.h"

namespace trv4::poll {
namespace {

namespace fs = std::filesystem;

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

std::string ModeText(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "mode %04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

FileReadError SystemError() {
    return FileReadError(FileRefusal::Unreadable, std::strerror(errno));
}

// A folder others may write to lets them rename or remove what it holds and put their own file
// (or folder) in its place, unless its sticky bit keeps them to their own entries (/tmp).
std::optional<std::string> FolderOpenToOthers(const fs::path& file,
                                              std::optional<std::string>& checkFailed) {
    for (fs::path folder = file.parent_path(); !folder.empty();) {
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0) {
            checkFailed = "the folder " + folder.string() + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if ((status.st_mode & S_IWOTH) != 0 && (status.st_mode & S_ISVTX) == 0)
            return "the folder " + folder.string() + " (" + ModeText(status.st_mode) + ")";
        fs::path up = folder.parent_path();
        if (up == folder) break;
        folder = std::move(up);
    }
    return std::nullopt;
}

// Every folder of the path as given and of the path its links lead to: a link's folder decides
// which file the name stands for, the target's what that file is.
std::optional<std::string> ReplaceableByOthers(const std::string& path,
                                               std::optional<std::string>& checkFailed) {
    std::error_code error;
    const fs::path given = fs::absolute(path, error);
    if (error) {
        checkFailed = error.message();
        return std::nullopt;
    }
    const fs::path real = fs::canonical(given, error);
    if (error) {
        checkFailed = error.message();
        return std::nullopt;
    }
    for (const fs::path& each : {given, real})
        if (auto folder = FolderOpenToOthers(each, checkFailed); folder || checkFailed)
            return folder;
    return std::nullopt;
}

}  // namespace

FileWithPrivacy ReadFileWithPrivacy(const std::string& path, std::size_t maxBytes) {
    // Only the open file's own status decides (below); this one spares a device the open, which
    // may raise a serial port's modem lines.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        throw FileReadError(FileRefusal::NotAFile, KindOf(status.st_mode));
    // Non-blocking: a FIFO without a writer opens at once instead of waiting for one.
    const OpenFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd() < 0) throw SystemError();
    if (::fstat(file.fd(), &status) != 0) throw SystemError();
    if (!S_ISREG(status.st_mode))
        throw FileReadError(FileRefusal::NotAFile, KindOf(status.st_mode));
    if (static_cast<std::uintmax_t>(status.st_size) > maxBytes)
        throw FileReadError(FileRefusal::TooLarge, std::to_string(status.st_size) + " bytes");
    FileWithPrivacy result;
    if ((status.st_mode & S_IROTH) != 0) result.readableByOthers = ModeText(status.st_mode);
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        result.writableByOthers = ModeText(status.st_mode);
    result.replaceableByOthers = ReplaceableByOthers(path, result.checkFailed);
    result.text.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SystemError();
        if (n == 0) break;
        // The file may grow while it is read.
        if (result.text.size() + static_cast<std::size_t>(n) > maxBytes)
            throw FileReadError(FileRefusal::TooLarge,
                                "over " + std::to_string(maxBytes) + " bytes");
        result.text.append(buffer, static_cast<std::size_t>(n));
    }
    return result;
}

std::string MakePrivateAdvice(const std::string& path) {
    return "chmod 600 " + path;
}

}  // namespace trv4::poll
