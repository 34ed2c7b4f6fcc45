#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace trv4::poll {

// The range operands of an archive request (the window's form "YYYY-MM-DD,hh:mm:00"); both
// empty: the whole archive.
struct ArchivePeriod {
    std::string from;
    std::string to;
};

// What to ask of an archive: from the minute of the newest record the store holds (that
// record comes again and is recognised; seconds are always 00 in a request), else the last
// firstDays days, else the whole archive. The end is the end of tomorrow by the local clock,
// so a meter whose clock runs a little ahead still gives its newest records.
ArchivePeriod PeriodToRead(const std::optional<std::string>& newestKey,
                           std::optional<int> firstDays, std::chrono::system_clock::time_point now);

}  // namespace trv4::poll
