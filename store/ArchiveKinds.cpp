/*
 * Translates between archive numbers and their words by searching one shared table, with a range
 * check that keeps numbers outside it from indexing it.
 */
#include "store/ArchiveKinds.h"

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

// Zero-based: the fifth field in the changes archive, the seventh in the others.
std::size_t RecordTimeField(int archive) {
    return archive == kChangesArchive ? 4 : 6;
}

}  // namespace trv4
