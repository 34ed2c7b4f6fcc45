#pragma once

namespace trv4::test {

// CPU time (user and system) this process has used so far, in seconds.
double ProcessCpuSeconds();

}  // namespace trv4::test
