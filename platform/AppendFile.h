#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace trv4 {

struct AppendFailure {
    bool opening = false;  // the file could not be opened (or created); else the write failed
    std::error_code code;  // the system's code, whose message is the system's reason
};

// Appends data to the file at path, creating it when missing, with one write call, so that
// lines of several writers never mix. Other programs may read and write the file meanwhile.
// A write cut short by a full disk is taken back where nobody has appended behind it, so the
// file keeps whole lines. Nothing on success.
std::optional<AppendFailure> AppendToFile(const std::string& path, std::string_view data);

}  // namespace trv4
