#include "output/CsvFile.h"

#include <csv.h>

#include "platform/AtomicFile.h"

namespace trv4 {
namespace {

void AppendField(std::string& text, const std::string& field) {
    // csv_write tells how much room the quoted field takes when the room given is too small.
    const std::size_t needed = csv_write(nullptr, 0, field.data(), field.size());
    const std::size_t at = text.size();
    text.resize(at + needed);
    csv_write(text.data() + at, needed, field.data(), field.size());
}

}  // namespace

std::string CsvText(const std::vector<CsvRow>& rows) {
    std::string text;
    for (const CsvRow& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) text += ',';
            AppendField(text, row[i]);
        }
        text += "\r\n";
    }
    return text;
}

void WriteCsvFile(const std::string& path, const std::vector<CsvRow>& rows) {
    WriteFileAtomically(path, CsvText(rows));
}

}  // namespace trv4
