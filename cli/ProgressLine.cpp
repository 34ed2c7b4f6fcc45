/*
 * Builds the line from its tail: the counts, then the rate and the time left once a rate is known.
 * The bar gets the columns that remain, up to a limit, and is dropped when too few do.
 */
#include "cli/ProgressLine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "protocol/Cp1251.h"
#include "reading/ElapsedText.h"

namespace trv4::cli {
namespace {

constexpr int kWidestBar = 30;
constexpr int kNarrowestBar = 5;

}  // namespace

std::string ProgressLine(const std::string& archiveName, int read, int total, double rate,
                         int columns) {
    char counts[96];
    std::snprintf(counts, sizeof counts, "%d из %d", read, total);
    std::string tail = counts;
    if (rate > 0.0) {
        char text[64];
        std::snprintf(text, sizeof text, ", %.1f зап./с", rate);
        tail += text;
        if (total > read) {
            const auto left = std::chrono::seconds(std::lround((total - read) / rate));
            tail += ", осталось " + ClockText(left);
        }
    }

    // Utf8Length is used because a Cyrillic letter takes two bytes in UTF-8; the 4 is " [" and "]
    // ". With 80 columns, a name of 10 and a tail of 45, fixed is 59 and the bar 20.
    const int fixed = static_cast<int>(Utf8Length(archiveName) + Utf8Length(tail)) + 4;
    const int width = std::min(kWidestBar, columns - 1 - fixed);
    if (width < kNarrowestBar || total <= 0) return archiveName + " " + tail;
    const int filled =
        static_cast<int>(static_cast<long long>(width) * std::clamp(read, 0, total) / total);
    return archiveName + " [" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), '-') + "] " + tail;
}

}  // namespace trv4::cli
