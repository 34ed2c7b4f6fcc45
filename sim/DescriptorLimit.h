#pragma once

#include <cstddef>

namespace trv4::sim {

// Raises this process's limit of open files to at least wanted, as far as its hard limit lets
// it: many meters in one process take a few descriptors each. The limit afterwards.
std::size_t RaiseDescriptorLimit(std::size_t wanted);

}  // namespace trv4::sim
