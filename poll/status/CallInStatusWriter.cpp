#include "poll/status/CallInStatusWriter.h"

#include <algorithm>
#include <exception>

namespace trv4::poll {

CallInStatusWriter::CallInStatusWriter(CallInStatusBoard& board, Opener open, std::ostream& errors,
                                       CallInStatusTiming timing)
    : board_(board), open_(std::move(open)), errors_(errors), timing_(timing) {
    thread_ = std::thread([this] { Run(); });
}

CallInStatusWriter::~CallInStatusWriter() {
    Finish();
}

void CallInStatusWriter::Finish() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void CallInStatusWriter::Run() {
    using Clock = std::chrono::steady_clock;
    auto nextRefresh = Clock::now() + timing_.refreshEvery;
    auto nextAttempt = Clock::now();
    // The first write, which replaces what an earlier run of the service left, goes at once.
    auto wakeAt = Clock::now();
    for (;;) {
        bool finishing = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, wakeAt, [&] { return finishing_; });
            finishing = finishing_;
        }
        const auto now = Clock::now();
        const bool refresh = now >= nextRefresh;
        if (finishing || refresh || (now >= nextAttempt && board_.Changed())) {
            if (Write(refresh)) {
                if (refresh) nextRefresh = now + timing_.refreshEvery;
                nextAttempt = now;
            } else {
                nextAttempt = now + timing_.retryAfter;
                if (refresh) nextRefresh = nextAttempt;
            }
        }
        if (finishing) return;
        wakeAt = std::max(nextAttempt, Clock::now() + timing_.changesEvery);
    }
}

bool CallInStatusWriter::Write(bool refresh) {
    const CallInStatusUpdate update = board_.TakeUpdate(std::chrono::system_clock::now(), refresh);
    try {
        if (!store_) store_ = open_();
        store_->Write(update);
        toldFailure_.clear();
        return true;
    } catch (const std::exception& error) {
        board_.UpdateLost(update);
        store_.reset();  // a connection that failed is opened anew
        if (toldFailure_ != error.what()) {
            toldFailure_ = error.what();
            errors_ << "trv4-poll: the call-in status is not written to the store: " << error.what()
                    << " (tried again; the readings go on)" << std::endl;
        }
        return false;
    }
}

}  // namespace trv4::poll
