/*
 * Builds the numbered name by taking the extension off, adding the number and putting the
 * extension back.
 */
#include "platform/NumberedName.h"

#include <filesystem>

#include "platform/Utf8Path.h"

namespace trv4 {

std::string NumberedName(const std::string& path, int number) {
    std::filesystem::path numbered = PathFromUtf8(path);
    const std::filesystem::path extension = numbered.extension();
    // Only the last extension moves: "a/b.tar.gz" with 2 gives "a/b.tar_2.gz".
    numbered.replace_extension();
    numbered += "_" + std::to_string(number);
    numbered += extension;
    return Utf8FromPath(numbered);
}

}  // namespace trv4
