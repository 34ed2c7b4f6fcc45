#pragma once

#include <string>

namespace trv4 {

class ReaderWindow;
struct ReadingResult;

// Changes of a reading's result, made in the result and shown by the window at once.
void ClearListing(ReaderWindow& window, ReadingResult& result);
void AddListingLine(ReaderWindow& window, ReadingResult& result, const std::string& line);
void SetCurrentValue(ReaderWindow& window, ReadingResult& result, int row, const std::string& text);

}  // namespace trv4
