/*
 * Names the exit statuses of trv4-poll, which its help text lists.
 */
#pragma once

namespace trv4::poll {

constexpr int kExitAllCompleted = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitBadList = 2;
constexpr int kExitStopped = 3;
constexpr int kExitStoreUnavailable = 4;

}  // namespace trv4::poll
