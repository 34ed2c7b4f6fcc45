#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/ValueTexts.h"

namespace trv4 {

// The meter's four archives as the store keeps them (column archive), the meter list and the
// command line name them, and the messages title them.
inline constexpr int kHourlyArchive = 0;
inline constexpr int kDailyArchive = 1;
inline constexpr int kMonthlyArchive = 2;
inline constexpr int kChangesArchive = 3;  // the parameter-changes archive
inline constexpr int kArchiveCount = 4;

// The word of each archive, in archive order: the meter list's read, the command line, the
// summary and the published messages use it.
inline constexpr std::array<ValueText<int>, kArchiveCount> kArchiveKinds{{
    {kHourlyArchive, "hourly"},
    {kDailyArchive, "daily"},
    {kMonthlyArchive, "monthly"},
    {kChangesArchive, "changes"},
}};
static_assert(RowsInValueOrder(kArchiveKinds));

bool IsArchive(int archive);

// The word of an archive; "archive" for a number that is none.
const char* ArchiveWord(int archive);

// The archive a word names; nothing for any other word.
std::optional<int> ArchiveOfWord(std::string_view word);

// The index of the date-time field of an archive's records (field 7 of the hourly, daily and
// monthly archives, field 5 of the parameter changes).
constexpr std::size_t RecordTimeField(int archive) {
    return archive == kChangesArchive ? 4 : 6;
}

}  // namespace trv4
