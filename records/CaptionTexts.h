#pragma once

#include <array>

#include "records/ArchiveKinds.h"

namespace trv4 {

// The captions of the current-data rows (JvLabel1, 3, ..., 13) and the entries of the archive
// list (ComboBox2), in their order. The readers quote them in result files, so every reader's
// display uses these same texts.
extern const std::array<const char*, 7> kCurrentDataCaptions;
extern const std::array<const char*, kArchiveCount> kArchiveNames;

}  // namespace trv4
