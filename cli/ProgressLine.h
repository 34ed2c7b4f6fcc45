#pragma once

#include <string>

namespace trv4::cli {

// One line of archive progress for a terminal columns wide: the archive's name, a bar, the
// records read of the count announced, the rate (records per second; 0 when not known yet)
// and the time left. Never wider than columns - 1 characters unless the name alone is.
std::string ProgressLine(const std::string& archiveName, int read, int total, double rate,
                         int columns);

}  // namespace trv4::cli
