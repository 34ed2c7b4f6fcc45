#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/ProgramName.h"

namespace trv4 {

constexpr std::size_t kMaxLogLineLength = 1023;

// "hh:nn:ss.zzz " in local time.
std::string LogTimeStamp(std::chrono::system_clock::time_point when);
// "dd:mm:yyyy " in local time.
std::string LogDateStamp(std::chrono::system_clock::time_point when);

// The list text of one posted line: stamp + FrameToText(line cut at its first zero byte and
// at 1023 bytes). UTF-8.
std::string LogListText(std::string_view postedLine, std::chrono::system_clock::time_point when);

// Appends one line (UTF-8, written in code page 1251) and a single CR to the log file,
// opening and closing it for this line; creates the file when missing. Throws
// std::system_error with the system's reason when it cannot be opened or written.
void AppendLogFile(const std::string& path, const std::string& line);

// Stores a list text (LogListText) in the log file as every reader stores it: the date stamp of
// when, the moment its line was stamped with, before it. Throws as AppendLogFile.
void AppendLogListText(const std::string& path, const std::string& listText,
                       std::chrono::system_clock::time_point when);

// The log in the working folder, named after the program.
constexpr const char* kLogFileName = "TRV4_Monitor.log";
static_assert(std::string_view(kLogFileName).substr(0, std::string_view(kLogFileName).size() - 4) ==
                  kProgramName &&
              std::string_view(kLogFileName).ends_with(".log"));

}  // namespace trv4
