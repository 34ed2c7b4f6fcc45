#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace trv4::web {

// The logged-in browsers: a random token (32 bytes as hex, the cookie's value) per session,
// forgotten after kIdle without a request or at logout. Any thread.
class Sessions {
public:
    static constexpr std::chrono::hours kIdle{12};
    static constexpr std::size_t kMost = 10000;  // the oldest goes when a new one would pass it

    std::string Open(const std::string& user);
    // The session's user, its idle time restarted; nothing for an unknown or expired token.
    std::optional<std::string> User(const std::string& token);
    void Close(const std::string& token);

private:
    struct Session {
        std::string user;
        std::chrono::steady_clock::time_point used;
    };
    std::mutex mutex_;
    std::map<std::string, Session> sessions_;
};

}  // namespace trv4::web
