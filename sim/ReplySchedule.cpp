#include "sim/ReplySchedule.h"

#include <algorithm>
#include <chrono>

#include "link/net/Telnet.h"

namespace trv4::sim {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A chunk never splits a doubled 0xFF, so each one undoes its own escaping.
std::string Unescaped(std::string_view escaped) {
    std::string bytes;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        bytes += escaped[i];
        if (escaped[i] == '\xFF' && i + 1 < escaped.size() && escaped[i + 1] == '\xFF') ++i;
    }
    return bytes;
}

}  // namespace

// The same seed and the same order of faults give the same garbage and bursts again.
ReplySchedule::ReplySchedule(const LinePace& pace) : pace_(pace), noise_(pace.seed ^ 0x9E3779B9u) {}

void ReplySchedule::SetReply(const std::string& match, std::string replyBytes, int times) {
    overrides_.push_back({match, std::move(replyBytes), times});
}

void ReplySchedule::InjectFault(Fault fault) {
    // Answer counts down only positive times, so a queued 0 would act like a negative count and
    // stay until ClearFaults.
    if (fault.times == 0) return;
    faults_.push_back(std::move(fault));
}

void ReplySchedule::ClearFaults() {
    faults_.clear();
    overrides_.clear();
}

void ReplySchedule::Answer(const MeterRequest& request, SteadyClock::time_point now) {
    if (request.kind == RequestKind::SignOn) lineFree_ = now;
    std::string reply = request.reply;
    for (auto& o : overrides_) {
        if (o.times != 0 && Contains(request.raw, o.match)) {
            reply = o.bytes;
            if (o.times > 0) --o.times;
            break;
        }
    }
    if (reply.empty()) return;

    const auto start = now + milliseconds(pace_.replyDelayMs);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it->requestMatch.empty() && !Contains(request.raw, it->requestMatch)) continue;
        const Fault fault = *it;
        if (it->times > 0 && --it->times == 0) faults_.erase(it);
        const std::size_t half = reply.size() / 2;
        switch (fault.kind) {
            case FaultKind::Silence:
                return;
            case FaultKind::Nak:
                Schedule("\x15", start);
                return;
            case FaultKind::Garbage: {
                std::string garbage(static_cast<std::size_t>(8 + noise_() % 57), '\0');
                for (auto& c : garbage) c = static_cast<char>(noise_() & 0xFFu);
                Schedule(garbage, start);
                return;
            }
            case FaultKind::Delay:
                Schedule(reply, start + milliseconds(fault.delayMs));
                return;
            case FaultKind::SplitReply:
                Schedule(reply.substr(0, std::max<std::size_t>(half, 1)), start);
                if (reply.size() > 1) {
                    Schedule(reply.substr(std::max<std::size_t>(half, 1)),
                             lineFree_ + milliseconds(fault.delayMs));
                }
                return;
            case FaultKind::ZeroByte:
                Schedule(reply.substr(0, half) + '\0' + reply.substr(half), start);
                return;
            case FaultKind::Burst600: {
                std::string burst(600, ' ');
                for (auto& c : burst) c = static_cast<char>(0x20 + noise_() % 0x5F);
                Schedule(burst, start);
                return;
            }
            case FaultKind::CutShort:
                Schedule(reply.substr(0, half), start);
                return;
            case FaultKind::WrongCheck:
                reply.back() = static_cast<char>(reply.back() ^ 0x20);
                Schedule(reply, start);
                return;
            case FaultKind::VanishMidReply:
                // The device goes a moment after the half reply, as an unplugged adapter
                // would; closing at once would discard bytes the program has not read yet.
                Schedule(reply.substr(0, half), start);
                out_.push_back({lineFree_ + milliseconds(fault.delayMs > 0 ? fault.delayMs : 50),
                                std::string(), true, std::string(), false});
                return;
        }
    }
    Schedule(reply, start);
}

void ReplySchedule::Schedule(const std::string& lineBytes, SteadyClock::time_point start) {
    start = std::max(start, lineFree_);
    // The server doubles every 0xFF of the line on its way to the client.
    const std::string bytes = pace_.telnetEscape ? telnet::Escape(lineBytes) : lineBytes;
    if (pace_.lineSpeed == 0 || bytes.empty()) {
        out_.push_back({start, bytes, false, lineBytes, !bytes.empty()});
        lineFree_ = start;
        return;
    }
    // 10 bits a byte; chunks of about 10 ms keep the gaps far below the reader's 100 ms.
    const nanoseconds perByte(10'000'000'000LL / pace_.lineSpeed);
    const std::size_t chunk = pace_.segmentBytes > 0
                                  ? pace_.segmentBytes
                                  : std::max<std::size_t>(1, pace_.lineSpeed / 1000);
    for (std::size_t offset = 0; offset < bytes.size();) {
        std::size_t length = std::min(chunk, bytes.size() - offset);
        // A doubled 0xFF stays in one chunk, so a Telnet answer never lands between its halves.
        std::size_t doubled = 0;
        for (std::size_t k = offset; k < offset + length; ++k) doubled += bytes[k] == '\xFF';
        if (pace_.telnetEscape && doubled % 2 != 0) ++length;
        const std::string part = bytes.substr(offset, length);
        out_.push_back({start + perByte * static_cast<long long>(offset), part, false,
                        pace_.telnetEscape ? Unescaped(part) : part, false});
        offset += length;
    }
    out_.back().endsBurst = true;
    lineFree_ = start + perByte * static_cast<long long>(bytes.size());
}

void ReplySchedule::DropPending(bool keepFront) {
    if (keepFront && !out_.empty()) {
        out_.erase(out_.begin() + 1, out_.end());
        out_.front().vanishAfter = false;
        out_.front().endsBurst = true;  // what goes out of the reply ends with it
    } else {
        out_.clear();
    }
}

std::optional<SteadyClock::time_point> ReplySchedule::NextDue() const {
    if (out_.empty()) return std::nullopt;
    return out_.front().due;
}

}  // namespace trv4::sim
