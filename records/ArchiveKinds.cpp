/*
 * Translates archive numbers to words and back through one shared array, so every word ArchiveWord
 * gives for a real archive is read back by ArchiveOfWord as the same number.
 */
#include "records/ArchiveKinds.h"

namespace trv4 {

bool IsArchive(int archive) {
    return archive >= 0 && archive < kArchiveCount;
}

const char* ArchiveWord(int archive) {
    return IsArchive(archive) ? kArchiveWords[static_cast<std::size_t>(archive)] : "archive";
}

std::optional<int> ArchiveOfWord(std::string_view word) {
    for (int archive = 0; archive < kArchiveCount; ++archive) {
        if (word == kArchiveWords[static_cast<std::size_t>(archive)]) return archive;
    }
    return std::nullopt;
}

}  // namespace trv4
