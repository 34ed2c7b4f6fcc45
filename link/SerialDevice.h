#pragma once

// The platform side of SerialPort: one open serial device. Private to link/; each platform
// supplies OpenSerialDevice and NameCurrentThread in a backend file of its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "link/LineSettings.h"
#include "link/PortOpenError.h"
#include "link/ReplyLength.h"

namespace trv4 {

// When a read ends, in the manner of the Windows read time-outs.
struct ReadTimeouts {
    // Above 0: silence in ms after the last byte that ends a read. 0: no such limit (the read
    // ends at its size or total limit). Below 0: the read ends once the bytes that came with
    // the first one are taken.
    std::int32_t IntervalMs = 0;
    // Total limit of a read, multiplier * size + constant ms, counted from its start; both 0
    // means the read waits without limit for its first byte.
    std::uint32_t TotalMultiplierMs = 0;
    std::uint32_t TotalConstantMs = 0;
    // When set, the read also ends as soon as its bytes begin with one complete reply. Every
    // backend calls it in its own read loop after each arrival of bytes (each platform read
    // that returned some), with all bytes of this read so far; a result n > 0 ends the read
    // at once as Completed with Count n, without waiting for the interval. Bytes of that
    // arrival after the first n are not part of the read: the caller drops them. A platform
    // whose own read call ends only by its time-outs must take what has arrived in pieces so
    // that it can ask after each one. Null: the read ends only as above.
    ReplyLengthRule CompleteReply = nullptr;
    // When set, and above IntervalMs: the silence that ends a read whose bytes begin a reply
    // that is not complete yet (UnfinishedReply says so). A device server or a busy sender
    // may pause inside a frame; ended there, the reply would arrive in two halves.
    UnfinishedReplyRule UnfinishedReply = nullptr;
    std::int32_t UnfinishedIntervalMs = 0;
};

enum class ReadStatus {
    Completed,  // count bytes were read (0 only when a total limit ran out)
    Cancelled,  // CancelRead was called; every later read is cancelled at once too
    Gone,       // the device vanished or failed for good; nothing more can be read
};

struct ReadResult {
    ReadStatus Status = ReadStatus::Completed;
    std::size_t Count = 0;
};

// Thread-safety: Read and Purge are called by the receive thread only, CancelRead from any
// thread, Configure and Write from the owning thread; Write may run while a Read waits.
// The owner destroys the device (which closes it) only after the receive thread has left.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    // Applies the line settings; false with the reason when the device rejects them.
    virtual bool Configure(const LineSettings& settings, std::string& error) = 0;
    // Advises the driver of the size in bytes of its input and output queues, where it takes
    // such advice.
    virtual void SetQueueSizes(std::uint32_t /*bytes*/) {}
    // Discards pending input and output.
    virtual void Purge() = 0;
    // Reads one burst of at most size bytes into buffer, ended as timeouts say.
    virtual ReadResult Read(std::uint8_t* buffer, std::size_t size,
                            const ReadTimeouts& timeouts) = 0;
    // Ends a waiting Read at once, and every Read after it.
    virtual void CancelRead() = 0;
    // Writes all count bytes within timeoutMs; false on failure or time-out (the unsent
    // rest is discarded).
    virtual bool Write(const std::uint8_t* data, std::size_t count, int timeoutMs) = 0;
    // Drops (false) or raises (true) the DTR line, as a modem's hang-up by DTR wants; raising
    // it brings the line settings back as Configure left them. Owning thread; a Read may wait
    // meanwhile. False when the device has no such line (a network port).
    virtual bool SetDtr(bool /*on*/) { return false; }
};

// Opens path for exclusive reading and writing; null with the kind and the system's reason in
// error when the device does not exist, may not be opened, is in use, or is no serial device.
std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& path, PortOpenError& error);

// Names the calling thread for debuggers, where the platform has such a name.
void NameCurrentThread(const char* name);

}  // namespace trv4
