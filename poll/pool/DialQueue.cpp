#include "poll/pool/DialQueue.h"

#include <algorithm>

namespace trv4::poll {
namespace {

// How often a waiting modem asks whether a stop came.
constexpr auto kStopSlice = std::chrono::milliseconds(100);

}  // namespace

DialQueue::DialQueue(std::vector<std::optional<std::size_t>> pinned, std::size_t modems,
                     DialRetries retries, std::function<bool()> stopped)
    : pinned_(std::move(pinned)),
      retries_(retries),
      stopped_(std::move(stopped)),
      tries_(pinned_.size(), 0),
      retired_(modems, false) {
    for (std::size_t job = 0; job < pinned_.size(); ++job) line_.push_back({job, {}});
}

bool DialQueue::MayCall(std::size_t modem, std::size_t job) const {
    return !retired_[modem] && (!pinned_[job] || *pinned_[job] == modem);
}

bool DialQueue::AnyModemFor(std::size_t job) const {
    for (std::size_t modem = 0; modem < retired_.size(); ++modem)
        if (MayCall(modem, job)) return true;
    return false;
}

std::variant<DialQueue::Turn, DialQueue::NoTurn> DialQueue::Next(std::size_t modem) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopped_ && stopped_()) return NoTurn::Stopped;
        if (retired_[modem]) return NoTurn::LeftPool;
        const auto now = Clock::now();
        std::optional<Clock::time_point> soonest;
        for (auto at = line_.begin(); at != line_.end(); ++at) {
            if (!MayCall(modem, at->job)) continue;
            if (at->notBefore <= now) {
                const Turn turn{at->job, tries_[at->job] + 1};
                calling_.insert(at->job);
                line_.erase(at);
                return turn;
            }
            if (!soonest || at->notBefore < *soonest) soonest = at->notBefore;
        }
        // Nothing due for this modem: a pause may end, or a call elsewhere may come back.
        const bool mayComeBack = std::any_of(calling_.begin(), calling_.end(),
                                             [&](std::size_t job) { return MayCall(modem, job); });
        if (!soonest && !mayComeBack) return NoTurn::NothingLeft;
        auto until = now + kStopSlice;
        if (soonest && *soonest < until) until = *soonest;
        changed_.wait_until(lock, until);
    }
}

void DialQueue::Finished(std::size_t job) {
    {
        std::lock_guard lock(mutex_);
        calling_.erase(job);
    }
    changed_.notify_all();
}

bool DialQueue::TryAgain(std::size_t job) {
    bool again = false;
    {
        std::lock_guard lock(mutex_);
        calling_.erase(job);
        ++tries_[job];
        again = tries_[job] <= retries_.times && AnyModemFor(job);
        if (again) line_.push_back({job, Clock::now() + std::chrono::seconds(retries_.pauseS)});
    }
    changed_.notify_all();
    return again;
}

std::vector<std::size_t> DialQueue::ModemFailed(std::size_t modem, std::size_t job) {
    std::vector<std::size_t> orphans;
    {
        std::lock_guard lock(mutex_);
        retired_[modem] = true;
        calling_.erase(job);
        line_.push_front({job, {}});
        for (auto at = line_.begin(); at != line_.end();) {
            if (AnyModemFor(at->job)) {
                ++at;
                continue;
            }
            orphans.push_back(at->job);
            at = line_.erase(at);
        }
    }
    changed_.notify_all();
    return orphans;
}

std::vector<std::size_t> DialQueue::TakeLeft() {
    std::vector<std::size_t> left;
    {
        std::lock_guard lock(mutex_);
        for (const Entry& entry : line_) left.push_back(entry.job);
        line_.clear();
    }
    changed_.notify_all();
    return left;
}

}  // namespace trv4::poll
