#include "sim/SimMeter.h"

#include <stdexcept>

#include "sim/SimMeterImpl.h"

namespace trv4::sim {

SimMeter::SimMeter(MeterConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {
    try {
        impl_->Open();
    } catch (...) {
        Impl::CloseFd(impl_->master);
        Impl::CloseFd(impl_->slave);
        Impl::CloseFd(impl_->listener);
        Impl::CloseFd(impl_->wakeRead);
        Impl::CloseFd(impl_->wakeWrite);
        throw;
    }
    impl_->thread = std::thread([this] { impl_->Run(); });
}

SimMeter::~SimMeter() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->Wake();
    impl_->thread.join();
    Impl::CloseFd(impl_->master);
    Impl::CloseFd(impl_->slave);
    Impl::CloseFd(impl_->listener);
    Impl::CloseFd(impl_->wakeRead);
    Impl::CloseFd(impl_->wakeWrite);
}

const std::string& SimMeter::DevicePath() const {
    // Needs no lock: path is written in Open, before the thread starts, and not changed after
    // that.
    return impl_->path;
}

void SimMeter::SetArchive(int archive, ArchiveData data) {
    if (archive < 0 || archive > 3) throw std::out_of_range("archive number must be 0..3");
    std::lock_guard lock(impl_->mutex);
    impl_->logic.Archive(archive) = std::move(data);
}

std::size_t SimMeter::AddRecords(int archive, std::size_t count) {
    if (archive < 0 || archive > 3) throw std::out_of_range("archive number must be 0..3");
    std::lock_guard lock(impl_->mutex);
    return impl_->Add(archive, count);
}

void SimMeter::MakeEndless(int archive) {
    if (archive < 0 || archive > 3) throw std::out_of_range("archive number must be 0..3");
    std::lock_guard lock(impl_->mutex);
    impl_->logic.MakeEndless(archive);
}

// The copy is made under the mutex, so it is a consistent snapshot even while the archive grows.
ArchiveData SimMeter::ArchiveCopy(int archive) const {
    if (archive < 0 || archive > 3) throw std::out_of_range("archive number must be 0..3");
    std::lock_guard lock(impl_->mutex);
    return impl_->logic.Archive(archive);
}

const ArchiveData& SimMeter::Archive(int archive) const {
    if (archive < 0 || archive > 3) throw std::out_of_range("archive number must be 0..3");
    std::lock_guard lock(impl_->mutex);
    return impl_->logic.Archive(archive);
}

void SimMeter::SetValue(const std::string& address, std::vector<std::string> fields) {
    std::lock_guard lock(impl_->mutex);
    impl_->logic.SetValue(address, std::move(fields));
}

void SimMeter::SetReply(const std::string& match, std::string replyBytes, int times) {
    std::lock_guard lock(impl_->mutex);
    // No wake-up is needed: overrides are looked at when the next request arrives. Replies already
    // queued stay as they are.
    impl_->line.SetReply(match, std::move(replyBytes), times);
}

void SimMeter::InjectFault(Fault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->line.InjectFault(std::move(fault));
}

void SimMeter::ClearFaults() {
    std::lock_guard lock(impl_->mutex);
    // Chunks already queued keep the shape a fault gave them.
    impl_->line.ClearFaults();
}

// Returns once the worker has closed the device; on a meter that has already gone it returns at
// once. The worker does the closing so that no descriptor is closed while it is being polled.
void SimMeter::Vanish() {
    std::unique_lock lock(impl_->mutex);
    if (impl_->vanished) return;
    impl_->vanishRequested = true;
    impl_->Wake();
    impl_->vanishedCv.wait(lock, [this] { return impl_->vanished || impl_->stopping; });
}

void SimMeter::HangUp() {
    std::lock_guard lock(impl_->mutex);
    impl_->hangUpRequested = true;
    impl_->Wake();
}

bool SimMeter::Vanished() const {
    std::lock_guard lock(impl_->mutex);
    // True as well when a fault, not a call to Vanish, made the device go.
    return impl_->vanished;
}

std::vector<std::string> SimMeter::Requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->logic.Requests();
}

int SimMeter::BreaksSeen() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->logic.BreaksSeen();
}

int SimMeter::WakeUpsSeen() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->logic.WakeUpsSeen();
}

int SimMeter::SignOnsSeen() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->logic.SignOnsSeen();
}

std::vector<std::string> SimMeter::CodesSeen() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->logic.CodesSeen();
}

void SimMeter::ClearRecord() {
    std::lock_guard lock(impl_->mutex);
    impl_->logic.ClearRecord();
    impl_->said.clear();
}

std::vector<std::string> SimMeter::Said() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->said;
}

bool SimMeter::WaitUntilAnswered(std::size_t requests, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->advanced.wait_for(lock, limit, [this, requests] {
        const Impl& meter = *impl_;
        return meter.stopping || (meter.logic.Requests().size() >= requests && meter.line.Empty() &&
                                  meter.saying.empty());
    });
}

int SimMeter::ConnectionsAccepted() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

int SimMeter::ConnectionsEnded() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connectionsEnded;
}

Rfc2217Record SimMeter::Rfc2217Seen() const {
    std::lock_guard lock(impl_->mutex);
    // Describes the latest client, and stays readable after it has gone until the next one is
    // accepted.
    return impl_->telnetServer.Record();
}

}  // namespace trv4::sim
