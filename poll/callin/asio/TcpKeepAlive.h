#pragma once

#include <cstdint>

namespace trv4::poll {

// TCP keep-alive on an accepted connection (the system's socket handle), probing after a
// minute of silence: a modem whose link died without a word is found gone within minutes, not
// the system's two hours, and its place taken by its next call.
void KeepConnectionAlive(std::uintptr_t handle);

}  // namespace trv4::poll
