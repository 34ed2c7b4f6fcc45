#pragma once

// The one shape of a device read: wait for bytes, take them, and end at a complete reply, by
// silence or at the total limit, or when the device cancels or goes. Each backend supplies
// only how it waits and takes; when the read ends is decided here, the same for all of them.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "link/ReadClock.h"
#include "link/SerialDevice.h"

namespace trv4 {

// What one wait-and-take step of a backend brought.
struct Arrival {
    enum class Kind {
        Bytes,      // Count bytes (0 or more) were taken; ask again
        Silence,    // nothing came within the wait: the read ends with what it has
        Cancelled,  // CancelRead ended the wait
        Gone,       // the device vanished or failed for good
    };
    Kind What = Kind::Bytes;
    std::size_t Count = 0;
};

// How a read ended, for a backend that checks its device after a read that was not ended by
// a reply.
enum class ReadEnd { Reply, SilenceOrFull, Cancelled, Gone };

struct LoopResult {
    ReadResult Result;
    ReadEnd End = ReadEnd::SilenceOrFull;
};

// Reads at most size bytes into buffer. take(at, room, waitMs) waits at most waitMs (-1: without
// limit, 0: only what is already there) and takes at most room bytes to at. An unfinished read
// (cancelled or gone) delivers nothing.
template <typename TakeStep>
LoopResult RunReceiveLoop(std::uint8_t* buffer, std::size_t size, const ReadTimeouts& timeouts,
                          TakeStep&& take) {
    LoopResult loop;
    ReadResult& result = loop.Result;
    ReadClock clock(timeouts, size);
    while (result.Count < size) {
        const bool unfinished = timeouts.UnfinishedReply != nullptr && result.Count > 0 &&
                                timeouts.UnfinishedReply({buffer, result.Count});
        const Arrival got = take(buffer + result.Count, size - result.Count,
                                 clock.WaitMs(result.Count, unfinished));
        switch (got.What) {
            case Arrival::Kind::Silence:
                return loop;
            case Arrival::Kind::Cancelled:
                result = {ReadStatus::Cancelled, 0};
                loop.End = ReadEnd::Cancelled;
                return loop;
            case Arrival::Kind::Gone:
                result = {ReadStatus::Gone, 0};
                loop.End = ReadEnd::Gone;
                return loop;
            case Arrival::Kind::Bytes:
                break;
        }
        if (got.Count == 0) continue;
        result.Count += got.Count;
        clock.Arrived();
        if (timeouts.CompleteReply != nullptr) {
            const std::size_t reply = timeouts.CompleteReply({buffer, result.Count});
            if (reply > 0) {
                // Bytes after the reply in this arrival are not part of the read.
                result.Count = std::min(reply, result.Count);
                loop.End = ReadEnd::Reply;
                return loop;
            }
        }
    }
    return loop;
}

}  // namespace trv4
