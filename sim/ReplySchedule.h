#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sim/MeterLogic.h"

namespace trv4::sim {

// A piece of the meter's output, due on the line at a time.
struct LineChunk {
    SteadyClock::time_point due;
    std::string bytes;
    bool vanishAfter = false;  // the device goes once this chunk is out
    std::string said;          // bytes as the meter says them, before a server's escaping
    bool endsBurst = false;    // the last chunk of a reply (or of one part of a split reply)
};

struct LinePace {
    std::uint32_t lineSpeed = 19200;  // bit/s; 0 = as fast as possible
    int replyDelayMs = 10;            // turnaround before the first byte of a reply
    bool telnetEscape = false;        // behind an RFC 2217 server: every 0xFF goes doubled
    std::uint32_t seed = 1;           // for the bytes of garbage and bursts
    std::size_t segmentBytes = 0;     // bytes of a paced reply written at once; 0: about 10 ms
};

// What the meter says on its line and when: reply overrides, injected faults, and the pacing
// of every reply at the line speed, as a queue of chunks due at their times. Pure: no I/O and
// no threads; the caller writes the chunks that are due and tells what went.
class ReplySchedule {
public:
    explicit ReplySchedule(const LinePace& pace);

    // Answers requests containing match with exactly these bytes (times replies; -1 always).
    // Empty bytes: no reply.
    void SetReply(const std::string& match, std::string replyBytes, int times);
    // Faults queue up; a request uses the first one that matches it. A fault for 0 replies is
    // ignored.
    void InjectFault(Fault fault);
    // Forgets every fault and reply override not yet used up.
    void ClearFaults();

    // Queues the reply to a request received at now, as overrides and faults shape it. A
    // sign-on restarts the meter's line time (the caller drops what was still pending).
    void Answer(const MeterRequest& request, SteadyClock::time_point now);
    // Queues bytes to go out from start on, paced at the line speed after what is queued.
    void Schedule(const std::string& lineBytes, SteadyClock::time_point start);

    // Drops what has not yet gone out; a first chunk already partly written (keepFront) goes
    // out whole, but the device no longer goes after it.
    void DropPending(bool keepFront);
    void Clear() { out_.clear(); }

    bool Empty() const { return out_.empty(); }
    // The earliest chunk's due time, when any is queued.
    std::optional<SteadyClock::time_point> NextDue() const;
    // The first chunk, due or not; valid while not Empty.
    LineChunk& Front() { return out_.front(); }
    void PopFront() { out_.pop_front(); }

private:
    struct Override {
        std::string match;
        std::string bytes;
        int times;
    };

    LinePace pace_;
    std::mt19937 noise_;
    std::vector<Override> overrides_;
    std::deque<Fault> faults_;
    std::deque<LineChunk> out_;
    SteadyClock::time_point lineFree_{};
};

}  // namespace trv4::sim
