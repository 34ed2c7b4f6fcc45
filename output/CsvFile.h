#pragma once

#include <string>
#include <vector>

namespace trv4 {

using CsvRow = std::vector<std::string>;

// Rows as RFC 4180 text: every field quoted (quotes inside doubled), fields separated by
// commas, every row ended by CR LF. The fields' bytes are kept as they are (UTF-8 in, UTF-8
// out).
std::string CsvText(const std::vector<CsvRow>& rows);

// Writes CsvText(rows) to path atomically (see WriteFileAtomically); throws std::system_error.
void WriteCsvFile(const std::string& path, const std::vector<CsvRow>& rows);

}  // namespace trv4
