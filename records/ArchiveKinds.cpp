#include "records/ArchiveKinds.h"

namespace trv4 {

bool IsArchive(int archive) {
    return archive >= 0 && archive < kArchiveCount;
}

const char* ArchiveWord(int archive) {
    return IsArchive(archive) ? StoredTextOf(kArchiveKinds, archive).data() : "archive";
}

std::optional<int> ArchiveOfWord(std::string_view word) {
    return ValueOfStored(kArchiveKinds, word);
}

}  // namespace trv4
