/*
 * Connects modems to meters by number and keeps a log of the calls. A modem joins for its index,
 * calls Dial to learn the outcome, and calls Ended when it is done, which frees the line and
 * completes the log entry. Subscribers, log and open calls share one mutex, so a dial and the hold
 * it takes on a line are one step.
 */
#include "sim/GsmNetwork.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace trv4::sim {

struct GsmNetwork::Impl {
    struct Subscriber {
        std::unique_ptr<SimMeter> meter;
        DialMeterFaults faults;
        int calls = 0;     // calls its own modem was offered (not those refused as engaged)
        int connects = 0;  // calls that connected
        std::optional<int> engagedBy;
    };

    mutable std::mutex mutex;
    std::map<std::string, Subscriber> subscribers;
    std::vector<NetworkCall> calls;
    // An index is kept, not a pointer, because calls may move its elements as it grows.
    std::map<int, std::size_t> openCall;  // modem -> its call in calls, while the line is held
    int modems = 0;
};

GsmNetwork::GsmNetwork() : impl_(std::make_unique<Impl>()) {}

GsmNetwork::~GsmNetwork() = default;

SimMeter& GsmNetwork::AddMeter(const std::string& number, MeterConfig meter,
                               DialMeterFaults faults) {
    // Made before the lock is taken, so other callers do not wait for it.
    auto made = std::make_unique<SimMeter>(std::move(meter));
    std::lock_guard lock(impl_->mutex);
    Impl::Subscriber subscriber;
    subscriber.meter = std::move(made);
    subscriber.faults = faults;
    const auto [at, added] = impl_->subscribers.emplace(number, std::move(subscriber));
    if (!added) throw std::invalid_argument("the number " + number + " is taken");
    // The meter is held by pointer and no subscriber is removed, so the reference lasts as long as
    // the network.
    return *at->second.meter;
}

SimMeter& GsmNetwork::Meter(const std::string& number) {
    std::lock_guard lock(impl_->mutex);
    return *impl_->subscribers.at(number).meter;
}

std::vector<std::string> GsmNetwork::Numbers() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> numbers;
    for (const auto& [number, subscriber] : impl_->subscribers) numbers.push_back(number);
    return numbers;
}

std::vector<NetworkCall> GsmNetwork::Calls() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->calls;
}

int GsmNetwork::JoinModem() {
    std::lock_guard lock(impl_->mutex);
    return impl_->modems++;
}

// An unknown number or a held line is settled first, without counting against the faults.
// Otherwise the call's position picks the outcome: with busyCalls 1 and noAnswerCalls 2, call 1 is
// busy, calls 2 and 3 ring out and call 4 connects.
GsmNetwork::Route GsmNetwork::Dial(int modem, const std::string& number) {
    std::lock_guard lock(impl_->mutex);
    NetworkCall call;
    call.modem = modem;
    call.number = number;
    call.dialled = ModemLogic::Clock::now();
    Route route;
    const auto found = impl_->subscribers.find(number);
    if (found == impl_->subscribers.end()) {
        route.route.kind = DialRoute::Kind::NoCarrier;
    } else if (found->second.engagedBy) {
        route.route.kind = DialRoute::Kind::Busy;
        call.engaged = true;
    } else {
        Impl::Subscriber& subscriber = found->second;
        const int nth = ++subscriber.calls;
        if (nth <= subscriber.faults.busyCalls) {
            route.route.kind = DialRoute::Kind::Busy;
        } else if (nth <= subscriber.faults.busyCalls + subscriber.faults.noAnswerCalls) {
            route.route.kind = DialRoute::Kind::NoAnswer;
            subscriber.engagedBy = modem;  // it rings meanwhile
        } else {
            route.route.kind = DialRoute::Kind::Connect;
            // connects grows only in Ended, so if the first connecting call is aborted, the next
            // one still gets the drop.
            if (subscriber.connects == 0) {
                route.route.dropAfterBytes = subscriber.faults.dropAfterBytes;
                route.route.dropAfterReplies = subscriber.faults.dropAfterReplies;
            }
            subscriber.engagedBy = modem;
            route.device = subscriber.meter->DevicePath();
        }
    }
    call.route = route.route.kind;
    // Refused calls are entered too, so that Ended can give them an end.
    impl_->openCall[modem] = impl_->calls.size();
    impl_->calls.push_back(std::move(call));
    return route;
}

void GsmNetwork::Ended(int modem, CallEnd how) {
    std::lock_guard lock(impl_->mutex);
    const auto open = impl_->openCall.find(modem);
    // A second Ended for the same call finds no entry and changes nothing.
    if (open == impl_->openCall.end()) return;
    NetworkCall& call = impl_->calls[open->second];
    impl_->openCall.erase(open);
    call.ended = ModemLogic::Clock::now();
    call.end = how;
    const auto found = impl_->subscribers.find(call.number);
    if (found == impl_->subscribers.end()) return;
    Impl::Subscriber& subscriber = found->second;
    if (call.route == DialRoute::Kind::Connect && how != CallEnd::Aborted) ++subscriber.connects;
    // A modem that was refused as engaged must not free the line that another one holds.
    if (subscriber.engagedBy == modem) subscriber.engagedBy.reset();
}

}  // namespace trv4::sim
