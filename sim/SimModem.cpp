#include "sim/SimModem.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace trv4::sim {
namespace {

using Clock = ModemLogic::Clock;

[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Resetting to -1 makes a second call harmless, and skipping negative values lets the constructor
// clean up after an Open() that stopped halfway.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void MakeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) ThrowErrno("tcgetattr");
    ::cfmakeraw(&tio);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) ThrowErrno("tcsetattr");
}

// Writes all of bytes to a non-blocking descriptor, waiting a little where it is full.
void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty() && fd >= 0) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return;  // the other side is gone: what it misses is lost
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0) return;
            continue;
        }
        // A write may take only part: if 400 of 600 bytes fit, the remaining 200 go round again.
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

// While a call is up, how often the line's speed is looked at for a DTR drop.
constexpr int kDtrWatchMs = 20;

}  // namespace

struct SimModem::Impl {
    Impl(ModemConfig modemConfig, MeterConfig meterConfig)
        : logic(std::move(modemConfig)),
          meter(std::make_unique<SimMeter>(std::move(meterConfig))) {}
    Impl(GsmNetwork& net, ModemConfig modemConfig) : logic(std::move(modemConfig)), network(&net) {}

    void Open();
    void JoinNetwork();
    void Run();
    void Deliver(const ModemOutput& out) {
        WriteAll(computer, out.toComputer);
        WriteAll(meterLine, out.toMeter);
    }
    void Wake() const {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(wakeWrite, &byte, 1);
    }
    // The line's speed at B0 is DTR off.
    bool DtrOff() const {
        termios tio{};
        return ::tcgetattr(slave, &tio) == 0 && ::cfgetospeed(&tio) == B0;
    }
    // On a network the meter's line is held only while a call to it is up.
    void FollowCall();
    void CloseAll() {
        CloseFd(computer);
        CloseFd(slave);
        CloseFd(meterLine);
        CloseFd(wakeRead);
        CloseFd(wakeWrite);
    }

    mutable std::mutex mutex;
    ModemLogic logic;
    std::unique_ptr<SimMeter> meter;  // a meter of its own; none on a network
    GsmNetwork* network = nullptr;
    int networkIndex = -1;
    std::string calledLine;  // on a network: the line of the meter the call goes to
    std::string path;
    int computer = -1;   // the pty's master side: the computer's serial port is its slave
    int slave = -1;      // held open so the master never sees the last close of the program
    int meterLine = -1;  // the meter's device, as the modem's own serial side
    int wakeRead = -1;
    int wakeWrite = -1;
    bool stopping = false;
    bool dropDtr = false;
    bool dtrOff = false;
    std::thread thread;
};

void SimModem::Impl::Open() {
    computer = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (computer < 0) ThrowErrno("posix_openpt");
    if (::grantpt(computer) != 0 || ::unlockpt(computer) != 0) ThrowErrno("grantpt/unlockpt");
    char name[128];
    if (::ptsname_r(computer, name, sizeof name) != 0) ThrowErrno("ptsname_r");
    path = name;
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) ThrowErrno("open pty slave");
    MakeRaw(slave);
    ::fcntl(computer, F_SETFL, ::fcntl(computer, F_GETFL) | O_NONBLOCK);

    if (meter) {
        meterLine = ::open(meter->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (meterLine < 0) ThrowErrno("open the meter's line");
        MakeRaw(meterLine);
    }

    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) ThrowErrno("pipe");
    wakeRead = fds[0];
    wakeWrite = fds[1];
}

void SimModem::Impl::JoinNetwork() {
    networkIndex = network->JoinModem();
    ModemNetwork hooks;
    hooks.dial = [this](const std::string& number) {
        GsmNetwork::Route route = network->Dial(networkIndex, number);
        calledLine = std::move(route.device);
        return route.route;
    };
    hooks.ended = [this](CallEnd how) { network->Ended(networkIndex, how); };
    logic.SetNetwork(std::move(hooks));
}

void SimModem::Impl::FollowCall() {
    if (network == nullptr) return;
    if (logic.CallUp() && meterLine < 0 && !calledLine.empty()) {
        meterLine = ::open(calledLine.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (meterLine < 0) return;  // the meter is gone: the call carries nothing
        MakeRaw(meterLine);
        ::tcflush(meterLine, TCIFLUSH);  // the rest of what the meter said in an earlier call
    } else if (!logic.CallUp() && meterLine >= 0) {
        CloseFd(meterLine);
        calledLine.clear();
    }
}

void SimModem::Impl::Run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
        int timeout = -1;
        if (const auto due = logic.Deadline()) {
            const auto wait =
                std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
        }
        if (logic.CallUp() || dtrOff)
            timeout = timeout < 0 ? kDtrWatchMs : std::min(timeout, kDtrWatchMs);
        pollfd fds[3] = {{wakeRead, POLLIN, 0}, {computer, POLLIN, 0}, {meterLine, POLLIN, 0}};
        lock.unlock();
        const int ready = ::poll(fds, 3, timeout);
        lock.lock();
        if (ready < 0 && errno != EINTR) break;
        char buffer[1024];
        while (::read(wakeRead, buffer, sizeof buffer) > 0) {
        }
        if (stopping) break;
        const auto now = Clock::now();
        const bool off = DtrOff();
        if ((off && !dtrOff) || std::exchange(dropDtr, false)) Deliver(logic.DropDtr(now));
        dtrOff = off;
        FollowCall();
        if (fds[1].revents & POLLIN) {
            const ssize_t got = ::read(computer, buffer, sizeof buffer);
            // With DTR off the modem takes nothing from the computer.
            if (got > 0 && !dtrOff)
                Deliver(logic.FromComputer({buffer, static_cast<std::size_t>(got)}, now));
        }
        if (meterLine >= 0 && (fds[2].revents & POLLIN)) {
            // Read whether or not a call is up: a meter out of a call speaks to no one.
            const ssize_t got = ::read(meterLine, buffer, sizeof buffer);
            if (got > 0) Deliver(logic.FromMeter({buffer, static_cast<std::size_t>(got)}, now));
        }
        if ((fds[1].revents | fds[2].revents) & (POLLERR | POLLNVAL)) {
            // Never spin on a descriptor that can only fail.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Deliver(logic.Expire(Clock::now()));
        FollowCall();
    }
}

SimModem::SimModem(ModemConfig modem, MeterConfig meter)
    : impl_(std::make_unique<Impl>(std::move(modem), std::move(meter))) {
    Start();
}

SimModem::SimModem(GsmNetwork& network, ModemConfig modem)
    : impl_(std::make_unique<Impl>(network, std::move(modem))) {
    impl_->JoinNetwork();
    Start();
}

void SimModem::Start() {
    try {
        impl_->Open();
    } catch (...) {
        impl_->CloseAll();
        throw;
    }
    impl_->thread = std::thread([this] { impl_->Run(); });
}

SimModem::~SimModem() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->Wake();
    impl_->thread.join();
    impl_->CloseAll();
}

const std::string& SimModem::DevicePath() const {
    return impl_->path;
}

SimMeter& SimModem::Meter() {
    if (!impl_->meter) throw std::logic_error("a modem of a network has no meter of its own");
    return *impl_->meter;
}

int SimModem::NetworkIndex() const {
    return impl_->networkIndex;
}

void SimModem::SetConfig(ModemConfig config) {
    std::lock_guard lock(impl_->mutex);
    impl_->logic.SetConfig(std::move(config));
    // Makes the loop ask for the deadline again instead of sleeping on a timeout worked out under
    // the old settings.
    impl_->Wake();
}

void SimModem::DropDtr() {
    std::lock_guard lock(impl_->mutex);
    // Only a request: the loop carries it out later, so CallUp() may still be true right after
    // this returns, and two requests before the loop runs count as one.
    impl_->dropDtr = true;
    impl_->Wake();
}

ModemRecord SimModem::Record() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->logic.Record();
}

bool SimModem::CallUp() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->logic.CallUp();
}

bool SimModem::InCommandMode() const {
    std::lock_guard lock(impl_->mutex);
    return !impl_->logic.DataMode();
}

}  // namespace trv4::sim
