#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace trv4::poll {

// A file read together with who else may read or change it, both through the one open file,
// so the file checked is the file read (not one put in its place between the two).
struct FileWithPrivacy {
    std::string text;
    // Why users other than the file's owner (and, on POSIX, its group) may read the file: its
    // mode ("mode 0644"), or on Windows the access list's entry that lets them; nothing when
    // they may not.
    std::optional<std::string> readableByOthers;
    // Why users other than the owner may change the file: its mode when its group or others
    // may write it ("mode 0620"). Always nothing on Windows, where only reading is checked.
    std::optional<std::string> writableByOthers;
    // Why others may put another file in its place: a folder of its path, or of the path its
    // links lead to, that others may write to without the sticky bit ("the folder /srv/lists
    // (mode 0777)"). Always nothing on Windows.
    std::optional<std::string> replaceableByOthers;
    // Why the check could not be made; then the file counts as readable by others.
    std::optional<std::string> checkFailed;
};

// Why a file was not read.
enum class FileRefusal {
    Unreadable,  // detail: the system's reason
    NotAFile,    // not a regular file (a FIFO, a device, a folder); detail: what it is
    TooLarge,    // over the limit; detail: its size ("17825792 bytes", "over 16777216 bytes")
};

class FileReadError : public std::runtime_error {
public:
    FileReadError(FileRefusal refusal, const std::string& detail)
        : std::runtime_error(detail), refusal_(refusal) {}
    FileRefusal refusal() const { return refusal_; }

private:
    FileRefusal refusal_;
};

// Reads a regular file (a link to one is followed) of at most maxBytes; anything else is
// refused before a byte is read, and neither a FIFO without a writer nor a device makes it
// wait. Throws FileReadError.
FileWithPrivacy ReadFileWithPrivacy(const std::string& path, std::size_t maxBytes);

// A command that makes the file the owner's alone, for the refusal's text.
std::string MakePrivateAdvice(const std::string& path);

}  // namespace trv4::poll
