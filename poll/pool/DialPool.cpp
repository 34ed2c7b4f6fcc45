/*
 * Shares the meters that are read by phone among the modems. The constructor makes one job for
 * each such meter and hands the queue their pinned modems; Run, called for one modem, then takes
 * turns from the queue, dials, and judges each attempt. By that verdict a job goes back in line,
 * leaves with its failed modem, or ends in Finish. Each job writes only its own meter's place in
 * outcomes_, which must already have an entry for every meter of the list.
 */
#include "poll/pool/DialPool.h"

#include <algorithm>
#include <exception>
#include <variant>

namespace trv4::poll {
namespace {

// What follows an attempt: Done ends the job, whether it was read or failed for good; TryLater
// asks the queue for another turn; ModemAtFault takes the modem out of the run.
enum class Verdict { Done, TryLater, ModemAtFault };

Verdict VerdictOf(const MeterOutcome& outcome) {
    // The modem's own port did not open: no call was placed.
    if (outcome.result == RunResult::PortNotOpened) return Verdict::ModemAtFault;
    // The empty test also guards back() below. Only the attempt's last call decides: busy first
    // and abandoned last is Done.
    if (outcome.result != RunResult::CallFailed || outcome.calls.empty()) return Verdict::Done;
    switch (outcome.calls.back().Outcome) {
        case CallOutcome::Busy:
        case CallOutcome::NoAnswer:
        case CallOutcome::NoConnectInTime:
            return Verdict::TryLater;
        case CallOutcome::ModemSilent:
        case CallOutcome::InitRefused:
        case CallOutcome::NoDialtone:
        case CallOutcome::CmeError:
            return Verdict::ModemAtFault;
        // Listed instead of a default label, so that a compiler can warn when a new outcome has no
        // verdict. A meter that fails in these ways is not dialled again in this run.
        case CallOutcome::Connected:
        case CallOutcome::NoCarrier:
        case CallOutcome::Error:
        case CallOutcome::CarrierLost:
        case CallOutcome::Abandoned:
            break;
    }
    return Verdict::Done;
}

}  // namespace

DialPool::DialPool(const MeterList& list, const PollSettings& settings,
                   std::vector<MeterOutcome>& outcomes, std::function<bool()> stopped)
    : list_(list), settings_(settings), outcomes_(outcomes), stopped_(std::move(stopped)) {
    // A copy, because modemOn may append to it. Modems are known by index, which stays valid when
    // the vector grows.
    modems_ = list.modems;
    const auto modemOn = [this](const std::string& port) -> std::size_t {
        const auto found =
            std::find_if(modems_.begin(), modems_.end(),
                         [&](const ModemEntry& modem) { return modem.port == port; });
        if (found != modems_.end()) return static_cast<std::size_t>(found - modems_.begin());
        // A modem the list names only as the port of meters pinned to it: the usual settings.
        ModemEntry own;
        own.port = port;
        modems_.push_back(own);
        return modems_.size() - 1;
    };
    std::vector<std::optional<std::size_t>> pinned;
    for (std::size_t i = 0; i < list.meters.size(); ++i) {
        const MeterEntry& meter = list.meters[i];
        // Meters without a number to dial get no job, and their outcomes are left alone. jobs_ and
        // pinned grow together, so a job's index fits both: if meters 0 and 2 are dialled, job 1
        // is meter 2.
        if (meter.dial.empty()) continue;
        Job job;
        job.meter = i;
        jobs_.push_back(std::move(job));
        pinned.push_back(meter.port.empty() ? std::nullopt
                                            : std::optional<std::size_t>(modemOn(meter.port)));
    }
    // Built last, since the modem count must include those that modemOn added.
    queue_ =
        std::make_unique<DialQueue>(std::move(pinned), modems_.size(), list.dialRetries, stopped_);
}

void DialPool::Run(std::size_t modem, const std::function<ReadingStore&()>& store,
                   const Progress& progress, const std::function<void()>& afterMeter) {
    const ModemEntry& entry = modems_[modem];
    // This thread's store, or nothing with the reason when it cannot be opened.
    std::string storeError;
    const auto openStore = [&]() -> ReadingStore* {
        try {
            return &store();
        } catch (const std::exception& error) {
            storeError = error.what();
            return nullptr;
        }
    };
    for (;;) {
        const auto next = queue_->Next(modem);
        const auto* turn = std::get_if<DialQueue::Turn>(&next);
        if (turn == nullptr) {
            // Out of work or out of the pool: the meters in line are the other modems' still.
            if (std::get<DialQueue::NoTurn>(next) == DialQueue::NoTurn::Stopped)
                EndAfterStop(openStore, afterMeter);
            return;
        }
        Job& job = jobs_[turn->job];
        MeterEntry meter = list_.meters[job.meter];
        // A meter free to use any modem has no port of its own, so the copy gets the port of the
        // modem that took the turn.
        meter.port = entry.port;
        ReadingStore* kept = openStore();
        MeterAttempt attempt;
        if (kept == nullptr) {
            // With nowhere to keep a reading, no call is placed. Failed is judged Done, so the job
            // ends here with the store's error instead of going round again.
            attempt.outcome.result = RunResult::Failed;
            attempt.outcome.storeError = storeError;
        } else {
            attempt = ReadDialledMeter(meter, entry.settings, settings_, *kept,
                                       [&](const std::string& what, int read, int total) {
                                           if (progress)
                                               progress(meter, entry.port, what, read, total);
                                       });
        }
        // last is empty only before the first attempt ends, so later tries leave the first start
        // time alone. This must come before last is set below.
        if (!job.last) job.firstStarted = attempt.reading.started;
        job.calls.insert(job.calls.end(), attempt.outcome.calls.begin(),
                         attempt.outcome.calls.end());
        // Judged before the move, which empties the attempt, and on this attempt's calls alone,
        // not on those gathered in the job.
        const Verdict verdict = VerdictOf(attempt.outcome);
        job.last = std::move(attempt);
        // Once TryAgain has said yes, the job may be another modem's, so it is not touched again
        // here. When it says no, this last failure is finished as the result.
        if (verdict == Verdict::TryLater && queue_->TryAgain(turn->job)) continue;
        if (verdict == Verdict::ModemAtFault) {
            {
                std::lock_guard lock(problemsMutex_);
                problems_.push_back("trv4-poll: the modem on " + entry.port +
                                    " is left out of this run, its meters go to the other "
                                    "modems: " +
                                    job.last->outcome.failureText);
            }
            // The queue hands back the jobs that no remaining modem can take; they are ended here,
            // as nobody else would do it.
            for (const std::size_t orphan : queue_->ModemFailed(modem, turn->job))
                Orphaned(jobs_[orphan], entry.port, kept, afterMeter);
            return;
        }
        Finish(job, kept, afterMeter);
        // Told only after Finish, so the outcome is in place before the queue counts the job as
        // over.
        queue_->Finished(turn->job);
    }
}

void DialPool::EndAfterStop(const std::function<ReadingStore*()>& store,
                            const std::function<void()>& afterMeter) {
    // The meters still in line end here, those tried already with their last try.
    for (const std::size_t left : queue_->TakeLeft()) {
        Job& job = jobs_[left];
        if (job.last) {
            // The store is opened only for a meter that was tried; the others have nothing to
            // keep.
            Finish(job, store(), afterMeter);
            continue;
        }
        MeterOutcome& outcome = outcomes_[job.meter];
        outcome.result = RunResult::Stopped;
        outcome.notRead = "stopped before its turn";
    }
}

void DialPool::Finish(Job& job, ReadingStore* store, const std::function<void()>& afterMeter) {
    MeterAttempt attempt = std::move(*job.last);
    job.last.reset();
    // The outcome covers the whole job, not just its last try: busy at 10:00 and read at 10:05
    // gives a start of 10:00 and the calls of both.
    attempt.outcome.calls = job.calls;
    attempt.reading.started = job.firstStarted;
    // The outcome already tells why there is no store. afterMeter is skipped, as nothing new was
    // stored.
    if (store == nullptr) {
        outcomes_[job.meter] = std::move(attempt.outcome);
        return;
    }
    outcomes_[job.meter] = KeepReading(std::move(attempt), *store);
    if (afterMeter) afterMeter();
}

void DialPool::Orphaned(Job& job, const std::string& modem, ReadingStore* store,
                        const std::function<void()>& afterMeter) {
    // A meter tried earlier keeps the result of that try; only one that was never dialled gets the
    // outcome below.
    if (job.last) {
        Finish(job, store, afterMeter);
        return;
    }
    MeterOutcome& outcome = outcomes_[job.meter];
    outcome.result = RunResult::PortNotOpened;
    outcome.notRead = "no modem is left to call it (the modem on " + modem + " is at fault)";
}

std::vector<std::string> DialPool::Problems() const {
    std::lock_guard lock(problemsMutex_);
    return problems_;
}

}  // namespace trv4::poll
