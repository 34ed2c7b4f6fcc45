#pragma once

#include <cstddef>
#include <string>

#include "poll/list/FilePrivacy.h"

namespace trv4::poll {

// Far above any real list (a meter takes a few lines), far below what would strain memory.
inline constexpr std::size_t kMeterListSizeMax = 16 * 1024 * 1024;

// The meter list's file: a regular file, or a link to one, of at most kMeterListSizeMax bytes.
// Throws MeterListError "PATH: why" for anything else or a file that cannot be read.
FileWithPrivacy ReadMeterListFile(const std::string& path);

// A list holding access codes must be private: only its owner (and, on POSIX, its group) may
// read it, only its owner may change it or put another in its place, since whoever may can
// point a meter's port at himself and be sent the code. Throws MeterListError saying who else
// may and how to mend it.
void RefuseUnlessPrivate(const FileWithPrivacy& file, const std::string& path);

}  // namespace trv4::poll
