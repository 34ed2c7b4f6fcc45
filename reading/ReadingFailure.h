#pragma once

#include <stdexcept>
#include <string>

namespace trv4 {

// Raised by a reading procedure to abandon the reading; carries the text for the user (UTF-8).
class ReadingFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace trv4
