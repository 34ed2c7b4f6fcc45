/*
 * Counts wrong logins in a row per address under one mutex and works out how long each answer
 * waits; the waiting itself is left to the caller.
 */
#include "web/LoginThrottle.h"

#include <algorithm>

namespace trv4::web {

LoginThrottle::Wrong LoginThrottle::Failed(const std::string& address) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    // Sweeps all addresses, so those gone quiet do not pile up in the map.
    std::erase_if(records_, [&](const auto& entry) { return now - entry.second.last > kForget; });
    Record& record = records_[address];
    record.inRow = std::min(record.inRow + 1, 30);
    record.last = now;
    auto wait = kFirst;
    // The third wrong login in a row doubles twice, 250 to 1000 ms; from the sixth on it stays at
    // 8000.
    for (int i = 1; i < record.inRow && wait < kLongest; ++i) wait *= 2;
    return {std::min(wait, kLongest), record.inRow};
}

void LoginThrottle::Succeeded(const std::string& address) {
    std::lock_guard lock(mutex_);
    records_.erase(address);
}

}  // namespace trv4::web
