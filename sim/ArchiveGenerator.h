#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trv4::sim {

// One archive as the meter keeps it. Field texts are code page 1251 bytes.
struct ArchiveData {
    std::vector<std::string> header;  // names of the columns (V.2 reply fields)
    std::vector<std::string> units;   // V.3 reply fields
    // Records oldest first; each is its fields. The date-time field (index 6 in the hourly,
    // daily and monthly archives, index 4 in the changes archive) decides what a period holds.
    std::vector<std::vector<std::string>> records;
};

// Plausible data for an archive, deterministic for the seed. newest is the date-time of the
// newest hourly record ("YYYY-MM-DD,hh:mm:ss"); the other archives end on its day or month.
ArchiveData GenerateArchive(int archive, std::size_t records, std::uint32_t seed,
                            double abnormalShare,
                            const std::string& newest = "2026-12-15,13:00:00");

// The record that follows the archive's newest (its first when it has none, ending at newest
// as GenerateArchive would). Deterministic for the seed and the archive's size.
std::vector<std::string> NextRecord(int archive, const ArchiveData& data, std::uint32_t seed,
                                    double abnormalShare,
                                    const std::string& newest = "2026-12-15,13:00:00");

// UTF-8 text (ASCII and Cyrillic, "№", "°") as code page 1251 bytes; other characters
// become '?'.
std::string ToCp1251(std::string_view utf8);

}  // namespace trv4::sim
