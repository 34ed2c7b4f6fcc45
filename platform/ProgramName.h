#pragma once

namespace trv4 {

// The program's name: its window title at rest, its log file's and its configuration folder's
// name.
constexpr const char* kProgramName = "TRV4_Monitor";

}  // namespace trv4
