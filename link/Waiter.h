#pragma once

// Every place a reading blocks: a reply awaited, a pause, its port's receive loop, a wait for
// the connection. The thread waiter blocks the calling thread, as a window's reading and a poll's
// pool always have; another waiter may let an event loop run other readings meanwhile.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "link/ManualResetEvent.h"

namespace trv4 {

enum class ConnectionWait { Ready, TimedOut, Cancelled };

// What a receive through a watch brought.
struct WatchedReceipt {
    ConnectionWait Wait = ConnectionWait::TimedOut;
    std::size_t Count = 0;  // Ready: the bytes received, none when the connection ended
    bool Ended = false;     // Ready: the peer closed the connection, or it broke
    int Error = 0;          // Ended: the code of a connection that broke; 0 when closed
};

// Receives from the connection a port reads, where the waiter watches it itself: the loop takes
// the bytes as it learns of them, so a segment costs one receive, not a wait and a receive.
class ConnectionWatch {
public:
    virtual ~ConnectionWatch() = default;
    // Receives into [into, into + room) what comes within waitMs (-1: without limit), unless
    // cancel is set first. What had come already is received at once.
    virtual WatchedReceipt ReceiveWithin(std::uint8_t* into, std::size_t room, int waitMs,
                                         const ManualResetEvent& cancel) = 0;
};

// A body run beside the one that started it, until it returns.
class Companion {
public:
    virtual ~Companion() = default;
    // Waits, through the waiter that started it, until the body has returned.
    virtual void Join() = 0;
};

class Waiter {
public:
    virtual ~Waiter() = default;
    // At most timeoutMs (-1: without limit) until event is set; true when it is.
    virtual bool WaitFor(const ManualResetEvent& event, int timeoutMs) = 0;
    virtual void SleepUntil(std::chrono::steady_clock::time_point end) = 0;
    void SleepFor(std::chrono::steady_clock::duration length) {
        SleepUntil(std::chrono::steady_clock::now() + length);
    }
    // Runs body beside the caller (threadName: for debuggers, where it gets a thread).
    virtual std::unique_ptr<Companion> Start(std::function<void()> body,
                                             const char* threadName) = 0;
    // The connection the reading is over, when this waiter watches it; null: the device waits
    // with the system's own calls.
    virtual ConnectionWatch* Connection() { return nullptr; }
    // How long a wait may go on before a stop is looked at: a blocked thread can afford to
    // wake often, a loop's fiber wakes only a few times a second.
    virtual int StopCheckSliceMs() const { return 25; }
};

// Blocks the calling thread; companions are threads.
Waiter& ThreadWaiter();

}  // namespace trv4
