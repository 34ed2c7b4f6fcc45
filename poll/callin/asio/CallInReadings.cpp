// The readings of trv4-poll listen: an identified connection read when its meter is due, on a
// fiber of the loop, kept in the store by the keeper threads, idle between readings; and closed.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "poll/batch/MeterPoll.h"
#include "poll/batch/PollSummary.h"
#include "poll/callin/CallInTrust.h"
#include "poll/callin/asio/FiberLoop.h"
#include "poll/callin/asio/ListenService.h"
#include "poll/list/MeterList.h"
#include "store/ReadingStore.h"

namespace trv4::poll {
namespace {

// A meter whose reading failed is not read again sooner than this (nor than its interval), so a
// modem that calls back at once does not keep the line busy with a meter that cannot be read.
constexpr auto kRetryGapLimit = std::chrono::minutes(5);

}  // namespace

std::chrono::seconds ListenService::Interval(std::size_t meter) const {
    return std::chrono::seconds(list_.meters[meter].intervalS.value_or(list_.listen.intervalS));
}

ListenService::Clock::time_point ListenService::DueAt(std::size_t meter) const {
    const Slot& slot = slots_[meter];
    Clock::time_point due = Clock::time_point::min();
    if (slot.lastComplete) due = *slot.lastComplete + Interval(meter);
    if (slot.lastFailed) {
        const auto gap = std::min<Clock::duration>(Interval(meter), kRetryGapLimit);
        due = std::max(due, *slot.lastFailed + gap);
    }
    return due;
}

void ListenService::Settle(const CallPtr& call) {
    if (stopping_) return Close(call);
    const Clock::time_point due = DueAt(call->meter);
    if (due <= Clock::now()) return StartReading(call);
    if (!list_.listen.keep) return Close(call);  // read within its interval already
    Idle(call, due);
}

void ListenService::Idle(const CallPtr& call, Clock::time_point due) {
    const unsigned generation = NextPhase(*call, Phase::Idle);
    ShowMeter(call->meter);
    call->timer.expires_at(due);
    call->timer.async_wait([this, call, generation](asio::error_code e) {
        if (e || call->generation != generation) return;
        asio::error_code ignored;
        call->socket.cancel(ignored);  // asio lets go of the socket before the reading
        StartReading(call);
    });
    DropWhileIdle(call, generation);
}

void ListenService::DropWhileIdle(const CallPtr& call, unsigned generation) {
    call->socket.async_read_some(asio::buffer(call->buffer),
                                 [this, call, generation](asio::error_code e, std::size_t) {
                                     if (call->generation != generation) return;
                                     if (e) return Close(call);  // the modem hung up
                                     DropWhileIdle(call, generation);
                                 });
}

void ListenService::StartReading(const CallPtr& call) {
    NextPhase(*call, Phase::Reading);
    ++readings_;
    if (board_ != nullptr)  // until a place among the readings is free
        board_->SetMeter(call->meter, CallInState::Waiting, call->address, call->since);
    MeterEntry meter = list_.meters[call->meter];
    meter.port = "call-in://" + *meter.callInId + "@" + call->address;
    if (meter.accessCode) meter.accessCodeWithheld = AccessCodeWithheld(call->trust);
    const std::uintptr_t handle = static_cast<std::uintptr_t>(call->socket.native_handle());
    queued_.push_back([this, call, meter = std::move(meter), handle] {
        fibers_.Spawn([this, call, meter, handle] { Read(call, meter, handle); });
    });
    StartQueued();
}

void ListenService::StartQueued() {
    while (running_ < jobs_ && !queued_.empty()) {
        ++running_;
        const std::function<void()> start = std::move(queued_.front());
        queued_.pop_front();
        start();
    }
}

void ListenService::Read(const CallPtr& call, const MeterEntry& meter, std::uintptr_t handle) {
    MeterOutcome outcome;
    if (board_ != nullptr)
        board_->SetMeter(call->meter, CallInState::Reading, call->address, call->since);
    const std::unique_ptr<Waiter> waiter = fibers_.WaiterFor(&call->socket);
    std::optional<MeterAttempt> attempt;
    try {
        attempt = ReadMeterOverConnection(meter, handle, settings_, LoopStore(), *waiter);
    } catch (const std::exception& error) {
        // A store that failed may have lost its connection: the next reading opens one anew.
        loopStore_.reset();
        outcome.result = RunResult::Failed;
        outcome.storeError = error.what();
    }
    if (attempt) outcome = Keep(std::move(*attempt), *waiter);
    asio::post(io_, [this, call, meter, outcome = std::move(outcome)] {
        --running_;
        ReadingDone(call, meter, outcome);
        StartQueued();
    });
}

ReadingStore& ListenService::LoopStore() {
    if (!loopStore_) loopStore_ = stores_.Take();
    return *loopStore_;
}

MeterOutcome ListenService::Keep(MeterAttempt attempt, Waiter& waiter) {
    struct Keeping {
        MeterAttempt attempt;
        MeterOutcome outcome;
        ManualResetEvent done;
    };
    // Shared: the keeper may still be setting the event when the fiber has gone on.
    auto keeping = std::make_shared<Keeping>();
    keeping->attempt = std::move(attempt);
    asio::post(keepers_, [this, keeping] {
        std::unique_ptr<ReadingStore> store;
        try {
            store = stores_.Take();
            keeping->outcome = KeepReading(std::move(keeping->attempt), *store);
        } catch (const std::exception& error) {
            keeping->outcome = std::move(keeping->attempt.outcome);
            keeping->outcome.storeError = error.what();
        }
        if (store && keeping->outcome.storeError.empty()) stores_.GiveBack(std::move(store));
        if (publishing_ != nullptr) publishing_->AfterMeter();
        keeping->done.Set();
    });
    waiter.WaitFor(keeping->done, -1);
    return std::move(keeping->outcome);
}

void ListenService::ReadingDone(const CallPtr& call, const MeterEntry& meter,
                                const MeterOutcome& outcome) {
    --readings_;
    std::cout << SummaryLine(meter, outcome) << std::endl;
    Slot& slot = slots_[call->meter];
    const bool completed = Completed(outcome);
    if (completed) {
        slot.lastComplete = Clock::now();
        slot.lastFailed.reset();
    } else {
        slot.lastFailed = Clock::now();
    }
    if (stopping_) {
        Close(call);
        if (readings_ == 0) io_.stop();
        return;
    }
    if (slot.waiting) {
        Close(call);
        const CallPtr next = std::move(slot.waiting);
        slot.waiting.reset();
        slot.active = next;
        return Settle(next);
    }
    // A reading that failed leaves the line in doubt: the modem calls again.
    if (!completed || !list_.listen.keep) return Close(call);
    Idle(call, DueAt(call->meter));
}

void ListenService::Close(CallPtr call) {
    if (call->phase == Phase::Closed) return;
    NextPhase(*call, Phase::Closed);
    asio::error_code ignored;
    call->timer.cancel();
    call->socket.shutdown(tcp::socket::shutdown_both, ignored);
    call->socket.close(ignored);
    calls_.erase(call);
    ShowConnections();
    if (call->holdsPlace) {
        call->holdsPlace = false;
        --identified_;
        if (--identifiedPerHost_[call->host] == 0) identifiedPerHost_.erase(call->host);
    }
    if (call->reader.Current() == CallInIdReader::State::Done &&
        ids_.count(call->reader.Id()) > 0) {
        Slot& slot = slots_[call->meter];
        if (slot.active == call) {
            slot.active.reset();
            ShowMeter(call->meter);
        }
        if (slot.waiting == call) slot.waiting.reset();
    }
}

unsigned ListenService::NextPhase(Call& call, Phase phase) {
    if (call.phase == Phase::Identifying && phase != Phase::Identifying) {
        --identifying_;
        queue_.erase(call.queued);
        if (--perHost_[call.host] == 0) perHost_.erase(call.host);
        ShowConnections();
    }
    call.phase = phase;
    return ++call.generation;
}

}  // namespace trv4::poll
