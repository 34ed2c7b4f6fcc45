#pragma once

namespace trv4::poll {

// Raises the process's limit of open files to its hard limit, where the system has one: every
// connection takes a descriptor, so a default soft limit (1,024) would refuse connections
// long before memory or processors run short. The soft limit afterwards; 0 when not known.
long RaiseOpenFileLimit();

}  // namespace trv4::poll
