/*
 * Applies each change to the stored result and then to the window, so what FinishRead saves
 * matches what was shown.
 */
#include "reading/ShownResult.h"

#include "reading/ReaderWindow.h"
#include "records/ReadingResult.h"

namespace trv4 {

void ClearListing(ReaderWindow& window, ReadingResult& result) {
    result.listing.clear();
    window.ClearListing();
}

void AddListingLine(ReaderWindow& window, ReadingResult& result, const std::string& line) {
    result.listing.push_back(line);
    window.AddListingLine(line);
}

void SetCurrentValue(ReaderWindow& window, ReadingResult& result, int row,
                     const std::string& text) {
    // A row out of range changes neither side; the cast below relies on this check.
    if (row < 0 || row >= kCurrentDataRows) return;
    result.values[static_cast<std::size_t>(row)] = text;
    window.ShowCurrentValue(row, text);
}

}  // namespace trv4
