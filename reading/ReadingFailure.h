#pragma once

#include <stdexcept>
#include <string>

namespace trv4 {

// Raised by a reading procedure to abandon the reading; carries the text for the user (UTF-8).
class ReadingFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An archive that sent more records than it announced and may add while it is read: the
// records up to that bound are kept, the session is ended with the break.
class TooManyRecordsFailure : public ReadingFailure {
public:
    using ReadingFailure::ReadingFailure;
};

}  // namespace trv4
