#pragma once

#include <filesystem>

namespace trv4 {

// The platform's folder for this program's settings ("TRV4_Monitor" in the user's
// configuration folder); empty when there is none.
std::filesystem::path UserConfigFolder();

}  // namespace trv4
