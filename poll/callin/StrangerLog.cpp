/*
 * Keeps in told_ the time each key was last let through, and in order_ the same times by age, so
 * the oldest is found without a search. Nothing here locks, so calls must not overlap.
 */
#include "poll/callin/StrangerLog.h"

namespace trv4::poll {

void StrangerLog::Tell(const std::string& key, const std::string& line, Clock::time_point now) {
    // Forgotten: what was told an hour ago, and stale entries of sources told again since.
    while (!order_.empty() &&
           (now - order_.front().first >= kTellAgainAfter || order_.size() > 2 * kept_)) {
        const auto found = told_.find(order_.front().second);
        if (found != told_.end() && found->second == order_.front().first) told_.erase(found);
        order_.pop_front();
    }
    const auto found = told_.find(key);
    // A repeat does not renew the time, so a source that calls constantly is still told again
    // after an hour.
    if (found != told_.end() && now - found->second < kTellAgainAfter) return;
    told_[key] = now;
    order_.emplace_back(now, key);
    while (told_.size() > kept_) {
        const auto oldest = told_.find(order_.front().second);
        if (oldest != told_.end() && oldest->second == order_.front().first) told_.erase(oldest);
        order_.pop_front();
    }
    // The key is remembered by now, so a line only counted here also stays quiet for its hour
    // unless forgotten.
    if (linesThisMinute_ >= linesPerMinute_) {
        ++notTold_;
        return;
    }
    ++linesThisMinute_;
    out_ << "trv4-poll: " << line << " (told once an hour)" << std::endl;
}

void StrangerLog::Minute() {
    if (notTold_ > 0)
        out_ << "trv4-poll: " << notTold_
             << " more strangers closed in the last minute, too many to tell one by one (the "
                "call-in status keeps the newest)"
             << std::endl;
    // Without this reset the allowance stays used up and further lines are only counted.
    notTold_ = 0;
    linesThisMinute_ = 0;
}

}  // namespace trv4::poll
