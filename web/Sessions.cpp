/*
 * Keeps logins in memory as a map from token to user and time of last use, with one mutex around
 * every access to it. Open adds an entry, User checks and renews it, Close removes it.
 */
#include "web/Sessions.h"

#include <sodium.h>

#include <algorithm>
#include <array>

namespace trv4::web {

std::string Sessions::Open(const std::string& user) {
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::array<char, 65> hex{};
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    const std::string token(hex.data());
    // The steady clock keeps idle times right when the system's clock is set.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    // Expired sessions go first, so that a live one is pushed out only when the map is still full.
    std::erase_if(sessions_, [&](const auto& entry) { return now - entry.second.used > kIdle; });
    if (sessions_.size() >= kMost) {
        // The one unused for longest goes, not the one opened first.
        const auto oldest = std::min_element(
            sessions_.begin(), sessions_.end(),
            [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
        sessions_.erase(oldest);
    }
    sessions_[token] = {user, now};
    return token;
}

std::optional<std::string> Sessions::User(const std::string& token) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    const auto found = sessions_.find(token);
    if (found == sessions_.end()) return std::nullopt;
    if (now - found->second.used > kIdle) {
        sessions_.erase(found);
        return std::nullopt;
    }
    found->second.used = now;
    return found->second.user;
}

void Sessions::Close(const std::string& token) {
    std::lock_guard lock(mutex_);
    sessions_.erase(token);
}

}  // namespace trv4::web
