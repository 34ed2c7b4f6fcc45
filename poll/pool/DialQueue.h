#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "poll/list/MeterList.h"

namespace trv4::poll {

// Which dial-up meter each modem of a pool calls next. A modem takes the first meter in line
// that it may call (any, or one pinned to it) and whose pause is over; it waits while one may
// yet come (a pause running, a call on another modem that may come back), and is told why once
// none will: its work is done (the meters pinned to other modems stay in line for those), it
// left the pool, or a stop came. A meter that was busy or did not answer goes back in line
// after the others, not before the retries' pause, as long as it has tries left. A modem at
// fault leaves the pool: the meter it failed goes back to the front for the other modems, its
// try not counted, and the meters no modem is left for are handed back to be finished.
// Thread-safe: each modem's thread asks for its own.
class DialQueue {
public:
    using Clock = std::chrono::steady_clock;

    // pinned: per meter (as the pool's jobs, in the list's order) the only modem that may call
    // it, or nothing for any. stopped is asked while a modem waits.
    DialQueue(std::vector<std::optional<std::size_t>> pinned, std::size_t modems,
              DialRetries retries, std::function<bool()> stopped);

    struct Turn {
        std::size_t job = 0;
        int attempt = 1;  // the calls counted against the meter so far, this one included
    };
    // Why a modem gets no meter. Only a stop ends the meters still in line.
    enum class NoTurn {
        NothingLeft,  // none it may call is in line or may come back to it
        LeftPool,     // it is at fault
        Stopped,      // a stop signal came
    };
    // The modem's next meter, or why there is none.
    std::variant<Turn, NoTurn> Next(std::size_t modem);
    // The meter is done with.
    void Finished(std::size_t job);
    // Busy or no answer: back in line when it has tries left (true); otherwise done (false).
    bool TryAgain(std::size_t job);
    // The modem is at fault and leaves the pool; the meter it failed goes back to the front. The
    // meters in line that no modem is left for are taken out and returned, this one among them
    // when so: the caller finishes them.
    std::vector<std::size_t> ModemFailed(std::size_t modem, std::size_t job);
    // After a stop: the meters still in line, taken out (each once, to whichever modem asks).
    std::vector<std::size_t> TakeLeft();

private:
    struct Entry {
        std::size_t job = 0;
        Clock::time_point notBefore{};
    };
    bool MayCall(std::size_t modem, std::size_t job) const;
    bool AnyModemFor(std::size_t job) const;

    const std::vector<std::optional<std::size_t>> pinned_;
    const DialRetries retries_;
    const std::function<bool()> stopped_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> line_;
    std::set<std::size_t> calling_;  // meters in a call now
    std::vector<int> tries_;         // per meter: calls counted
    std::vector<bool> retired_;      // per modem
};

}  // namespace trv4::poll
