#pragma once

#include <stdexcept>
#include <string>

namespace trv4 {

// The access code may not be shown; the log carries this number instead.
// Permutes the characters, reads the result as hexadecimal, complements it as 32 bits and
// prints it unsigned. Throws AccessCodeFormatError when the permuted text is not hexadecimal;
// the message never contains the code.
std::string MaskAccessCode(const std::string& code);

class AccessCodeFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace trv4
