#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace trv4::web {

// Wrong logins slowed per source address: the answer to the n-th wrong one in a row waits
// kFirst * 2^(n-1), at most kLongest. A right login, or kForget without a wrong one, starts
// the address again. Any thread.
class LoginThrottle {
public:
    static constexpr std::chrono::milliseconds kFirst{250};
    static constexpr std::chrono::milliseconds kLongest{8000};
    static constexpr std::chrono::minutes kForget{15};

    // Counts a wrong login from address: how long its answer waits, and the count in a row.
    struct Wrong {
        std::chrono::milliseconds wait;
        int inRow = 0;
    };
    Wrong Failed(const std::string& address);
    void Succeeded(const std::string& address);

private:
    struct Record {
        int inRow = 0;
        std::chrono::steady_clock::time_point last;
    };
    std::mutex mutex_;
    std::map<std::string, Record> records_;
};

}  // namespace trv4::web
