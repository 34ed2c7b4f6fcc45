#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace trv4 {

// What one Start reads: the current data, one archive (its number in kArchiveKinds), or the
// four archives in turn.
class ReadingChoice {
public:
    static constexpr ReadingChoice Current() { return ReadingChoice(kCurrent); }
    // archive must be one (IsArchive).
    static constexpr ReadingChoice Archive(int archive) { return ReadingChoice(archive); }
    static constexpr ReadingChoice AllArchives() { return ReadingChoice(kAll); }

    constexpr bool IsCurrent() const { return code_ == kCurrent; }
    // The one archive; nothing for the current data or all of them.
    constexpr std::optional<int> OneArchive() const {
        return code_ >= 0 ? std::optional<int>(code_) : std::nullopt;
    }
    // The archives read, in the order they are read; none for the current data.
    std::vector<int> Archives() const;

    friend constexpr bool operator==(const ReadingChoice&, const ReadingChoice&) = default;

private:
    static constexpr int kCurrent = -1;
    static constexpr int kAll = -2;
    explicit constexpr ReadingChoice(int code) : code_(code) {}
    int code_;
};

// Every choice: the current data, each archive in archive order, all of them.
std::vector<ReadingChoice> EveryReadingChoice();

// The word trv4-read takes for a choice: "current", the archive's word, "all".
std::string_view WordOf(ReadingChoice choice);

// The choice a word names; nothing for any other word.
std::optional<ReadingChoice> ReadingChoiceOfWord(std::string_view word);

}  // namespace trv4
