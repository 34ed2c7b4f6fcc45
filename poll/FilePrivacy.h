#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace trv4::poll {

// A file read together with who else may read it, both through the one open file, so the
// file checked is the file read (not one put in its place between the two).
struct FileWithPrivacy {
    std::string text;
    // Why users other than the file's owner (and, on POSIX, its group) may read the file: its
    // mode ("mode 0644"), or on Windows the access list's entry that lets them; nothing when
    // they may not.
    std::optional<std::string> readableByOthers;
    // Why the check could not be made; then the file counts as readable by others.
    std::optional<std::string> checkFailed;
};

class FileReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws FileReadError when the file cannot be opened or read.
FileWithPrivacy ReadFileWithPrivacy(const std::string& path);

// A command that makes the file the owner's alone, for the refusal's text.
std::string MakePrivateAdvice(const std::string& path);

}  // namespace trv4::poll
