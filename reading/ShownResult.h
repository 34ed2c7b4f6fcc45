#pragma once

#include <string>

namespace trv4 {

class ReadingObserver;
struct ReadingResult;

// Changes of a reading's result, made in the result and told to the observer at once.
void ClearListing(ReadingObserver& observer, ReadingResult& result);
void AddListingLine(ReadingObserver& observer, ReadingResult& result, const std::string& line);
void SetCurrentValue(ReadingObserver& observer, ReadingResult& result, int row,
                     const std::string& text);

}  // namespace trv4
