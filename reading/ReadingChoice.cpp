/*
 * Expands a choice into archive numbers and maps choices to words and back, with kArchiveKinds as
 * the one source of archives and their order.
 */
#include "reading/ReadingChoice.h"

#include "records/ArchiveKinds.h"

namespace trv4 {

std::vector<int> ReadingChoice::Archives() const {
    if (const auto archive = OneArchive()) return {*archive};
    std::vector<int> archives;
    // The current data matches neither test and leaves the list empty.
    if (code_ == kAll) {
        for (const auto& row : kArchiveKinds) archives.push_back(row.value);
    }
    return archives;
}

std::vector<ReadingChoice> EveryReadingChoice() {
    std::vector<ReadingChoice> choices{ReadingChoice::Current()};
    for (const auto& row : kArchiveKinds) choices.push_back(ReadingChoice::Archive(row.value));
    choices.push_back(ReadingChoice::AllArchives());
    return choices;
}

std::string_view WordOf(ReadingChoice choice) {
    if (choice.IsCurrent()) return "current";
    if (const auto archive = choice.OneArchive()) return ArchiveWord(*archive);
    return "all";
}

std::optional<ReadingChoice> ReadingChoiceOfWord(std::string_view word) {
    // Searches by WordOf itself, so both directions agree; the match is exact, including case.
    for (const ReadingChoice choice : EveryReadingChoice())
        if (WordOf(choice) == word) return choice;
    return std::nullopt;
}

}  // namespace trv4
