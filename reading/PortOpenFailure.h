#pragma once

#include <string>

#include "link/PortOpenError.h"
#include "reading/ReadingFailure.h"

namespace trv4 {

// The reading's port could not be opened; carries the text for the user.
class PortOpenFailure : public ReadingFailure {
public:
    using ReadingFailure::ReadingFailure;
};

// The text a reading ends with when its port cannot be opened: the port, the system's reason
// and, for the common causes, what the user can do about it. UTF-8.
std::string PortOpenFailureText(const std::string& port, const PortOpenError& error);

}  // namespace trv4
