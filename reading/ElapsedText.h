#pragma once

#include <chrono>
#include <string>

namespace trv4 {

// "hh:mm:ss" of a duration, hours not wrapped; a negative one reads as 00:00:00.
std::string ClockText(std::chrono::seconds duration);

// What the first status panel shows while an archive is read: the whole seconds since the
// reading began, with the hours wrapped at a day as the window's one-second timer wraps them.
std::string ElapsedText(std::chrono::seconds sinceStart);

}  // namespace trv4
