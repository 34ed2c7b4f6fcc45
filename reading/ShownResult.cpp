#include "reading/ShownResult.h"

#include "reading/ReadingObserver.h"
#include "records/ReadingResult.h"

namespace trv4 {

void ClearListing(ReadingObserver& observer, ReadingResult& result) {
    result.listing.clear();
    observer.ListingCleared();
}

void AddListingLine(ReadingObserver& observer, ReadingResult& result, const std::string& line) {
    result.listing.push_back(line);
    observer.ListingLine(line);
}

void SetCurrentValue(ReadingObserver& observer, ReadingResult& result, int row,
                     const std::string& text) {
    if (row < 0 || row >= kCurrentDataRows) return;
    result.values[static_cast<std::size_t>(row)] = text;
    observer.CurrentValue(row, text);
}

}  // namespace trv4
