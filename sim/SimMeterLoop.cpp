#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sim/SimMeterImpl.h"

namespace trv4::sim {

using std::chrono::milliseconds;

int SimMeter::Impl::PollTimeoutMs(SteadyClock::time_point now) const {
    // What the meter's side says of its own (Telnet answers, a modem's identifier) goes at once.
    if (master >= 0 && !controlOut.empty() && !writeBlocked) return 0;
    std::optional<SteadyClock::time_point> due = logic.Deadline();
    // A blocked write waits for POLLOUT rather than for the clock.
    const auto next = line.NextDue();
    if (next && !writeBlocked && (!due || *next < *due)) due = next;
    if (config.growEvery.count() > 0 && (!due || nextGrowth < *due)) due = nextGrowth;
    if (CallsIn()) {
        const auto call = master < 0 ? nextDial : lastTraffic + config.keepAliveEvery;
        if ((master < 0 || config.keepAliveEvery.count() > 0) && (!due || call < *due)) due = call;
    }
    if (!due) return -1;
    if (*due <= now) return 0;
    const auto wait = std::chrono::ceil<milliseconds>(*due - now).count();
    return static_cast<int>(std::min<long long>(wait, 60'000));
}

void SimMeter::Impl::Run() {
    std::unique_lock lock(mutex);
    nextGrowth = SteadyClock::now() + config.growEvery;
    while (!stopping) {
        if (CallsIn() && master < 0 && !vanished && SteadyClock::now() >= nextDial)
            Dial(SteadyClock::now());
        const int timeout = PollTimeoutMs(SteadyClock::now());
        pollfd fds[2] = {{wakeRead, POLLIN, 0}, {master, POLLIN, 0}};
        if (writeBlocked) fds[1].events |= POLLOUT;
        const bool accepting = master < 0 && listener >= 0;
        if (accepting) fds[1] = {listener, POLLIN, 0};
        const int watched = fds[1].fd;
        const nfds_t count = watched >= 0 ? 2 : 1;
        lock.unlock();
        const int ready = ::poll(fds, count, timeout);
        lock.lock();
        if (ready < 0 && errno != EINTR) break;
        char drain[64];
        while (::read(wakeRead, drain, sizeof drain) > 0) {
        }
        if (stopping) break;
        if (vanishRequested && !vanished) DoVanish();
        if (hangUpRequested) {
            hangUpRequested = false;
            if (master >= 0) EndConnection();
        }
        const auto now = SteadyClock::now();
        if (accepting && count == 2 && watched == listener) {
            if (fds[1].revents & POLLIN) Accept();
        } else if (master >= 0 && count == 2 && watched == master) {
            if (fds[1].revents & (POLLERR | POLLNVAL | POLLHUP) && !(fds[1].revents & POLLIN)) {
                if (Networked()) {
                    EndConnection();
                    continue;
                }
                // Cannot happen while the meter holds its slave open; never spin on it.
                DoVanish();
                continue;
            }
            if (fds[1].revents & POLLIN) ReadMaster(now);
            if (fds[1].revents & POLLOUT) writeBlocked = false;
        }
        for (const auto& request : logic.Expire(now)) Handle(request, now);
        if (config.growEvery.count() > 0 && now >= nextGrowth) {
            Grow();
            nextGrowth += config.growEvery;
        }
        if (CallsIn()) KeepAlive(SteadyClock::now());
        Flush(SteadyClock::now());
        advanced.notify_all();
    }
    advanced.notify_all();
}

void SimMeter::Impl::ReadMaster(SteadyClock::time_point now) {
    char buffer[1024];
    for (;;) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // A pty reads nothing more for now; a connection that reads 0 has ended.
            if (Networked() && (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)))
                EndConnection();
            return;
        }
        std::string_view bytes(buffer, static_cast<std::size_t>(got));
        lastTraffic = now;
        std::uint8_t data[sizeof buffer];
        if (config.transport == Transport::Rfc2217) {
            const std::size_t count = telnetServer.Receive(bytes, data, controlOut);
            // Until the client sets the line, the meter hears it at the wrong speed: noise.
            bytes = telnetServer.LineFitsTheMeter()
                        ? std::string_view(reinterpret_cast<const char*>(data), count)
                        : std::string_view();
        }
        const auto requests = logic.Receive(bytes, now);
        for (const auto& request : requests) Handle(request, now);
        if (master < 0) return;
    }
}

void SimMeter::Impl::Handle(const MeterRequest& request, SteadyClock::time_point now) {
    // A new sign-on restarts the meter: whatever it was still sending is dropped.
    if (request.kind == RequestKind::SignOn) DropPendingOutput();
    line.Answer(request, now);
}

// Drops what the meter has not yet said; a chunk already partly on its way goes out whole.
void SimMeter::Impl::DropPendingOutput() {
    const bool keepFront = frontPartial && !line.Empty();
    line.DropPending(keepFront);
    if (!keepFront) writeBlocked = false;
}

// Writes from the front of bytes, erasing what went. False when the line is gone.
bool SimMeter::Impl::WriteSome(std::string& bytes) {
    while (!bytes.empty()) {
        const ssize_t put = Networked() ? ::send(master, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                        : ::write(master, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                writeBlocked = true;
                return true;
            }
            return false;
        }
        bytes.erase(0, static_cast<std::size_t>(put));
    }
    return true;
}

void SimMeter::Impl::Flush(SteadyClock::time_point now) {
    const auto lineGone = [this] {
        if (Networked()) {
            EndConnection();
        } else {
            EndBurst();
            line.Clear();  // the line is gone; nothing more can be said
        }
    };
    if (master >= 0 && !writeBlocked && !frontPartial && !controlOut.empty()) {
        if (!WriteSome(controlOut)) return lineGone();
        if (writeBlocked) return;
        lastTraffic = now;
    }
    while (master >= 0 && !writeBlocked && controlOut.empty() && !line.Empty() &&
           line.Front().due <= now) {
        LineChunk& chunk = line.Front();
        if (!WriteSome(chunk.bytes)) return lineGone();
        if (writeBlocked) {
            frontPartial = true;
            return;
        }
        frontPartial = false;
        lastTraffic = now;
        saying += chunk.said;
        if (chunk.endsBurst) EndBurst();
        const bool vanish = chunk.vanishAfter;
        line.PopFront();
        if (vanish) DoVanish();
    }
}

// A reply cut short by the line going counts with what of it went.
void SimMeter::Impl::EndBurst() {
    if (saying.empty()) return;
    said.push_back(std::move(saying));
    saying.clear();
}

void SimMeter::Impl::DoVanish() {
    EndBurst();
    CloseFd(master);
    CloseFd(slave);
    CloseFd(listener);
    line.Clear();
    controlOut.clear();
    writeBlocked = false;
    frontPartial = false;
    vanished = true;
    vanishedCv.notify_all();
}

}  // namespace trv4::sim
