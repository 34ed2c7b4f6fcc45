#pragma once

#include <string>
#include <vector>

#include "sim/SimMeter.h"

namespace trv4::test {

// UTF-8 lines as a result file holds them: code page 1251 (the simulator's own conversion,
// not the program's), every line ended by CR LF.
inline std::string ResultFileBytes(const std::vector<std::string>& utf8Lines) {
    std::string bytes;
    for (const auto& line : utf8Lines) bytes += sim::ToCp1251(line) + "\r\n";
    return bytes;
}

}  // namespace trv4::test
