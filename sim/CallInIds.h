#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace trv4::sim {

class CallInIdPatternError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The identifiers of count modems numbered 1..count, from one pattern: with a conversion
// "%d", "%5d" or "%05d" (and "%%" for a percent sign) the number goes there; without one it
// follows the pattern, zero-padded to four digits or to the digits of count ("M" -> "M0001").
// The pattern is never handed to printf. Throws CallInIdPatternError for any other "%", a
// second conversion, or an identifier that would not be 1 to 64 bytes on one line.
std::vector<std::string> CallInIds(const std::string& pattern, std::size_t count);

}  // namespace trv4::sim
