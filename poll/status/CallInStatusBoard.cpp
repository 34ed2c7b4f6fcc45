#include "poll/status/CallInStatusBoard.h"

#include <algorithm>
#include <iterator>

namespace trv4::poll {

CallInStatusBoard::CallInStatusBoard(std::string service, std::string listening,
                                     const std::vector<MeterEntry>& meters, WallTime started) {
    service_.service = std::move(service);
    service_.listening = std::move(listening);
    service_.started = started;
    for (std::size_t i = 0; i < meters.size(); ++i) {
        if (!meters[i].callInId) continue;
        CallInMeterRow row;
        row.serialNumber = meters[i].serialNumber;
        row.callInId = *meters[i].callInId;
        meters_.emplace(i, std::move(row));
    }
}

void CallInStatusBoard::SetMeter(std::size_t meter, CallInState state, const std::string& address,
                                 std::optional<WallTime> since) {
    std::lock_guard lock(mutex_);
    const auto found = meters_.find(meter);
    if (found == meters_.end()) return;
    CallInMeterRow& row = found->second;
    if (state == CallInState::Disconnected) since.reset();
    const std::string& newAddress = address.empty() ? row.address : address;
    if (row.state == state && row.address == newAddress && row.connectedSince == since) return;
    row.state = state;
    row.address = newAddress;
    row.connectedSince = since;
    changedMeters_.insert(meter);
}

void CallInStatusBoard::SetConnections(int open, int identifying) {
    std::lock_guard lock(mutex_);
    if (service_.connections == open && service_.identifying == identifying) return;
    service_.connections = open;
    service_.identifying = identifying;
    serviceChanged_ = true;
}

void CallInStatusBoard::AddStranger(StrangerKind kind, const std::string& identifier,
                                    const std::string& host, WallTime when) {
    std::lock_guard lock(mutex_);
    const std::string kept =
        RowOf(kStrangerKinds, kind).keepsIdentifier ? identifier : std::string();
    StrangerKey key = std::string(StoredTextOf(kStrangerKinds, kind)) + '\n' + kept + '\n' + host;
    const auto found = strangerAt_.find(key);
    if (found != strangerAt_.end()) {
        strangers_.splice(strangers_.begin(), strangers_, found->second);
    } else {
        if (strangers_.size() >= kStrangersKept) {
            // The one seen longest ago makes room; the store drops its row too.
            Forget(std::prev(strangers_.end()));
            strangersDropped_ = true;
        }
        StrangerRow row;
        row.kind = kind;
        row.identifier = kept;
        row.address = host;
        row.firstSeen = when;
        strangers_.emplace_front(key, std::move(row));
        strangerAt_.emplace(key, strangers_.begin());
    }
    StrangerRow& row = strangers_.front().second;
    row.lastSeen = when;
    ++row.attempts;
    changedStrangers_.insert(std::move(key));
}

void CallInStatusBoard::SetStopped(WallTime when) {
    std::lock_guard lock(mutex_);
    service_.stopped = when;
    service_.connections = 0;
    service_.identifying = 0;
    serviceChanged_ = true;
    for (auto& [index, row] : meters_) {
        if (row.state == CallInState::Disconnected) continue;
        row.state = CallInState::Disconnected;
        row.connectedSince.reset();
        changedMeters_.insert(index);
    }
}

void CallInStatusBoard::Forget(StrangerList::iterator stranger) {
    changedStrangers_.erase(stranger->first);
    strangerAt_.erase(stranger->first);
    strangers_.erase(stranger);
}

void CallInStatusBoard::ForgetOldStrangers(WallTime before) {
    while (!strangers_.empty() && strangers_.back().second.lastSeen < before)
        Forget(std::prev(strangers_.end()));
}

bool CallInStatusBoard::Changed() const {
    std::lock_guard lock(mutex_);
    return serviceChanged_ || allPending_ || !changedMeters_.empty() || !changedStrangers_.empty();
}

CallInStatusUpdate CallInStatusBoard::TakeUpdate(WallTime now, bool refresh) {
    std::lock_guard lock(mutex_);
    CallInStatusUpdate update;
    service_.updated = now;
    update.service = service_;
    update.replace = replacePending_;
    update.refresh = refresh;
    if (allPending_) {
        for (const auto& [index, row] : meters_) update.meters.push_back(row);
        for (const auto& [key, row] : strangers_) update.strangers.push_back(row);
        // What a lost update would have dropped from the store may still be there.
        if (strangersDropped_) update.strangersKept = kStrangersKept;
    } else {
        for (const std::size_t index : changedMeters_) update.meters.push_back(meters_.at(index));
        for (const StrangerKey& key : changedStrangers_)
            update.strangers.push_back(strangerAt_.at(key)->second);
        if (strangersDropped_) update.strangersKept = kStrangersKept;
    }
    strangersDropped_ = false;
    if (refresh) {
        ForgetOldStrangers(now - kStrangersKeptFor);
        update.forgetBefore = now - kStrangersKeptFor;
    }
    changedMeters_.clear();
    changedStrangers_.clear();
    serviceChanged_ = false;
    replacePending_ = false;
    allPending_ = false;
    return update;
}

void CallInStatusBoard::UpdateLost(const CallInStatusUpdate& lost) {
    std::lock_guard lock(mutex_);
    allPending_ = true;
    serviceChanged_ = true;
    replacePending_ = replacePending_ || lost.replace;
    strangersDropped_ = strangersDropped_ || lost.strangersKept.has_value();
}

}  // namespace trv4::poll
