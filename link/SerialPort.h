#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/CallRecord.h"
#include "link/DialSettings.h"
#include "link/LineSettings.h"
#include "link/LogSink.h"
#include "link/ManualResetEvent.h"
#include "link/PortOpenError.h"
#include "link/ReplyLength.h"

namespace trv4 {

class ReceiveBuffer;
class SerialDevice;
class ReceiveThread;
class ModemDevice;
class Waiter;

// One serial device and its receive thread (formerly TComPort).
//
// Thread-safety: Create/Open/Write/PostLog/HangUp/Close/destruction run on one owning thread (the
// window's). The receive thread only writes Received and BytesReceived, posts log lines to
// LogWindow and sets ReplyEvent. The destructor closes the port and joins the thread before
// any memory goes, so a blocked read never outlives its port. Open takes a copy of the
// settings; LogWindow alone may change while the port is open.
//
// With a ReplyEnd rule (the protocol's CompleteReplyLength) a read ends at the last byte of a
// complete reply; the bytes after it in that read are dropped, and the thread then reads nothing
// until the next request: Write first discards whatever arrived meanwhile, so that such bytes never
// begin the next reply. Dropped bytes are not logged, like those the purge after every read
// drops. Without one (the default) every read ends by the read interval or the buffer size.
class SerialPort {
public:
    // Every completed read goes to received, which must outlive the port.
    explicit SerialPort(ReceiveBuffer& received);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens PortName exclusively and applies the settings; starts the receive thread.
    // PortName is a local device, or a serial device server as "tcp://HOST:PORT" or
    // "rfc2217://HOST:PORT" (connecting may take up to 5 s; see KeepOpening). With a number
    // in Dial, the local device has a modem on it: the call is placed before the receive
    // thread starts (up to Dial.ConnectLimit and more), and a call that does not come about
    // is an open failure of kind CallFailed.
    // Whether the device could be opened shows in Connected(); a second Open does nothing.
    void Open();
    // Ends the call Open placed while it is up: the escape sequence (or a drop of DTR) and ATH,
    // a few seconds; then CallEnded is told. The port stays open, but writes nothing more: the
    // modem is in command mode. Nothing on a port without a call, or a second time.
    void HangUp();
    // Cancels a blocked read at once, stops the receive thread and closes the device; no
    // dialog and no waits. A call nobody hung up is cut off by a drop of DTR (see
    // ModemDevice::Drop), which the log says, and CallEnded is told.
    void Close();
    // Writes count bytes; true when all were written within 1000 ms. Resets ReplyEvent first.
    // Input that arrived after a read ended at its frame is discarded before the write.
    bool Write(const std::uint8_t* data, std::int32_t count);
    // Posts one exchange-log line (its first length bytes) to LogWindow, if any.
    void PostLog(std::int32_t length, const char* text);

    bool Connected() const { return connected_.load(); }
    // The platform's reason for the last failure of Open, for diagnostics.
    const std::string& LastError() const { return lastError_; }
    // Why the last Open could not open the device; nothing when it could.
    const std::optional<PortOpenError>& OpenError() const { return openError_; }
    // True once the receive thread has seen the device vanish (hang-up, EIO, a call's carrier
    // lost).
    bool DeviceGone() const { return deviceGone_.load(); }
    // The modem reported the call's carrier lost (NO CARRIER) while it was up. The receive
    // thread sets ReplyEvent when it sees that, so that a wait for a reply ends at once.
    bool CarrierLost() const;
    // Before a request: over a call, what the modem sent since the last complete reply is
    // dropped as Write would drop it, but looked at first for its NO CARRIER. False when the
    // carrier is lost, so that nothing more is sent; always true on other ports.
    bool LineUpForRequest();
    // When the receive thread handed over its last read (the epoch before the first).
    std::chrono::steady_clock::time_point LastReadEnd() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(lastReadEnd_.load()));
    }

    // Settings; change before Open.
    std::string PortName = "COM1";
    // 9600 bit/s, 8 data bits, no parity, one stop bit, no flow control; DTR and RTS on.
    LineSettings Line;
    // The silence in ms after a byte that ends a read; a read waits without limit for its first
    // byte. 0: a read ends only when BufferSize bytes came; below 0: once the bytes that came
    // with the first one are taken.
    std::int32_t ReadIntervalTimeout = 800;
    // Bytes asked for by each read, and the size of the driver's queues where it takes one.
    std::uint32_t BufferSize = 512;
    // Where a reply ends in the bytes read; none: a read ends by silence.
    ReplyLengthRule ReplyEnd = nullptr;
    // With ReplyEnd: the silence in ms that ends a read whose bytes begin a reply that is not
    // complete yet, when UnfinishedReply says so. Above ReadIntervalTimeout, it lets a sender
    // pause inside a frame; none or 0: ReadIntervalTimeout for any bytes.
    UnfinishedReplyRule UnfinishedReply = nullptr;
    std::int32_t UnfinishedReplyTimeout = 0;
    // Where each completed read goes: the receive buffer of the exchange that owns the port.
    ReceiveBuffer& Received;
    // Asked every few ms while Open waits for a network connection; false gives it up. Runs on
    // the owning thread (so it may let the window handle its events). Empty: wait it out.
    std::function<bool()> KeepOpening;
    // A modem on PortName and the number it dials; no number: none. Whoever opens a port that
    // dials ends its call with HangUp before letting the port go.
    DialSettings Dial;
    // Receives the call's notes for the exchange log (UTF-8 text without the port name).
    // Empty: they are posted to LogWindow as "<port> --- <text>" unchanged.
    std::function<void(const std::string&)> DialNote;
    // Told of each call on the owning thread once it is over: when a call that Open placed
    // did not come about, after HangUp, or when Close cut it off. Empty: nobody is told.
    std::function<void(const CallRecord&)> CallEnded;
    // A TCP connection accepted elsewhere (the system's socket handle), e.g. a modem that
    // called in: Open works over a duplicate of it instead of opening PortName, which then
    // only names it. Close leaves the connection to the handle's owner.
    std::optional<std::uintptr_t> AcceptedSocket;
    // How the port and the exchange over it wait, and what runs the receive loop; null: the
    // calling thread blocks and the loop has a thread of its own. Must outlive the port.
    Waiter* Waits = nullptr;
    Waiter& Wait() const;

    // May be set while the receive thread runs.
    std::atomic<LogSink*> LogWindow{nullptr};
    // Added to UnfinishedReplyTimeout for the next read: the link's reply allowance, as a slow
    // link also stretches the pauses inside a frame. The exchange sets it with each request.
    std::atomic<std::int32_t> ReplyGapAllowanceMs{0};
    ManualResetEvent ReplyEvent;
    std::atomic<std::uint32_t> BytesReceived{0};

private:
    friend class ReceiveThread;
    // With Dial: the call over the device just opened; false (and closed) when it failed.
    bool PlaceCall();
    void TellCallEnded(const CallRecord& record);
    void PostLogText(std::string line);
    std::atomic<bool> connected_{false};
    std::atomic<bool> deviceGone_{false};
    std::atomic<std::chrono::steady_clock::rep> lastReadEnd_{0};
    std::string lastError_;
    std::optional<PortOpenError> openError_;
    std::unique_ptr<SerialDevice> device_;
    ModemDevice* modem_ = nullptr;  // device_ itself, when it is a call
    std::unique_ptr<ReceiveThread> thread_;
};

}  // namespace trv4
