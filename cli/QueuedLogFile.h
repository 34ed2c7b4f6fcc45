#pragma once

#include "protocol/QueuedLogFile.h"

namespace trv4::cli {

// The queued exchange log lives with the exchange log now; the console's name for it stays.
using trv4::QueuedLogFile;

}  // namespace trv4::cli
