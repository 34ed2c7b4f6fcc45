#include "link/SerialPort.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

#include "link/OpenDevice.h"
#include "link/ReceiveBuffer.h"
#include "link/SerialDevice.h"
#include "link/Waiter.h"
#include "link/modem/ModemDevice.h"

namespace trv4 {
namespace {

constexpr int kWriteLimitMs = 1000;

}  // namespace

// The receive thread of one port (formerly TComThread), or whatever the port's waiter runs it on.
// Everything it needs besides the port's hand-over fields is copied at Start, so the owner may
// touch the settings meanwhile.
class ReceiveThread {
public:
    ReceiveThread(SerialPort& port, SerialDevice& device) : Port(port), device_(device) {}
    ~ReceiveThread() { WaitFor(); }
    ReceiveThread(const ReceiveThread&) = delete;
    ReceiveThread& operator=(const ReceiveThread&) = delete;

    void Start() {
        portName_ = Port.PortName;
        bufferSize_ = std::clamp<std::size_t>(Port.BufferSize, 1, readBuffer_.size());
        received_ = &Port.Received;
        timeouts_ = {};
        timeouts_.IntervalMs = Port.ReadIntervalTimeout;
        timeouts_.CompleteReply = Port.ReplyEnd;
        if (Port.ReplyEnd != nullptr) {
            timeouts_.UnfinishedReply = Port.UnfinishedReply;
            timeouts_.UnfinishedIntervalMs = Port.UnfinishedReplyTimeout;
            unfinishedMs_ = Port.UnfinishedReplyTimeout;
        }
        frameEnd_ = Port.ReplyEnd != nullptr;
        waiter_ = &Port.Wait();
        companion_ = waiter_->Start([this] { Execute(); }, "ComPort Thread");
    }
    void Terminate() {
        std::lock_guard lock(requestMutex_);
        terminated_ = true;
        requestWritten_.Set();
    }
    void WaitFor() {
        if (companion_) companion_->Join();
    }

    // Writes a request on the owner's thread. While the thread waits for one (after a read
    // that ended at its frame), the input is purged first: nothing that came before the
    // request can be its reply.
    bool WriteRequest(const std::uint8_t* data, std::size_t count, int limitMs) {
        std::lock_guard lock(requestMutex_);
        if (waitingForRequest_) device_.Purge();
        const bool written = device_.Write(data, count, limitMs);
        waitingForRequest_ = false;
        requestWritten_.Set();
        return written;
    }

    // Drops, on the owner's thread, what arrived since a read that ended at its frame, as the
    // next request's write would: nothing while the thread reads.
    void DiscardStale() {
        std::lock_guard lock(requestMutex_);
        if (waitingForRequest_) device_.Purge();
    }

    SerialPort& Port;

private:
    void Execute();
    void PostReceived(std::size_t count);
    // Set before the read is handed over, so that no request written after the hand-over
    // can be missed.
    void AwaitRequest() {
        std::lock_guard lock(requestMutex_);
        waitingForRequest_ = true;
        requestWritten_.Reset();
    }
    void WaitForRequest() {
        for (;;) {
            {
                std::lock_guard lock(requestMutex_);
                if (!waitingForRequest_ || terminated_) return;
            }
            waiter_->WaitFor(requestWritten_, -1);
        }
    }

    SerialDevice& device_;
    std::string portName_;
    std::size_t bufferSize_ = 0;
    ReceiveBuffer* received_ = nullptr;
    ReadTimeouts timeouts_;
    bool frameEnd_ = false;
    std::int32_t unfinishedMs_ = 0;
    std::atomic<bool> terminated_{false};
    std::array<std::uint8_t, kProtocolBufferSize> readBuffer_{};
    Waiter* waiter_ = nullptr;
    std::unique_ptr<Companion> companion_;

    // Not held across a wait of the waiter: the write under it does not yield.
    std::mutex requestMutex_;
    ManualResetEvent requestWritten_;
    bool waitingForRequest_ = false;
};

void ReceiveThread::Execute() {
    while (!terminated_ && Port.Connected()) {
        std::fill_n(readBuffer_.begin(), bufferSize_, std::uint8_t{0});
        if (frameEnd_) timeouts_.UnfinishedIntervalMs = unfinishedMs_ + Port.ReplyGapAllowanceMs;
        const ReadResult read = device_.Read(readBuffer_.data(), bufferSize_, timeouts_);
        if (read.Status == ReadStatus::Cancelled) break;  // Close wants the thread
        if (read.Status == ReadStatus::Gone) {
            // Polling a vanished device again would only spin; the engine sees time-outs.
            Port.deviceGone_ = true;
            // Unless the modem said why: a carrier lost ends the wait for a reply now.
            if (Port.CarrierLost()) Port.ReplyEvent.Set();
            break;
        }
        // Whatever comes after a complete reply, until the next request, is not a reply.
        const bool endedAtFrame =
            frameEnd_ && read.Count > 0 &&
            timeouts_.CompleteReply({readBuffer_.data(), read.Count}) == read.Count;
        if (endedAtFrame) AwaitRequest();

        Port.BytesReceived = static_cast<std::uint32_t>(read.Count);
        received_->Replace(readBuffer_.data(), read.Count);
        PostReceived(read.Count);
        device_.Purge();
        std::fill_n(readBuffer_.begin(), bufferSize_, std::uint8_t{0});
        Port.lastReadEnd_ = std::chrono::steady_clock::now().time_since_epoch().count();
        Port.ReplyEvent.Set();
        if (endedAtFrame) WaitForRequest();
    }
}

void ReceiveThread::PostReceived(std::size_t count) {
    LogSink* sink = Port.LogWindow.load();
    if (sink == nullptr) return;
    const auto begin = readBuffer_.begin();
    const auto end = std::find(begin, begin + static_cast<std::ptrdiff_t>(count), 0);
    try {
        sink->PostLogLine(portName_ + " --> " + std::string(begin, end));
    } catch (...) {
        // A lost log line must not end the reading: the reply is still handed over.
    }
}

SerialPort::SerialPort(ReceiveBuffer& received) : Received(received) {}

Waiter& SerialPort::Wait() const {
    return Waits != nullptr ? *Waits : ThreadWaiter();
}

SerialPort::~SerialPort() {
    Close();
}

void SerialPort::Open() {
    if (connected_) return;
    lastError_.clear();
    openError_.reset();
    deviceGone_ = false;

    PortOpenError openError;
    device_ = AcceptedSocket
                  ? AdoptConnection(*AcceptedSocket, KeepOpening, openError, Wait().Connection())
                  : OpenDevice(PortName, KeepOpening, openError);
    if (!device_) {
        lastError_ = PortName + ": " + openError.Reason;
        openError_ = std::move(openError);
        return;
    }
    connected_ = true;

    std::string error;
    if (!device_->Configure(Line, error)) {
        // As with rejected settings anywhere: the device stays open, but nothing is read.
        lastError_ = PortName + ": " + error;
        return;
    }
    // The read time-outs are applied by the read loop itself.
    device_->Purge();
    device_->SetQueueSizes(BufferSize);
    if (Dial.Dials() && !PlaceCall()) return;
    if (!thread_) thread_ = std::make_unique<ReceiveThread>(*this, *device_);
    thread_->Start();
}

bool SerialPort::PlaceCall() {
    auto note = [this](const std::string& text) {
        if (DialNote) {
            DialNote(text);
        } else {
            PostLogText(PortName + " --- " + text);
        }
    };
    auto modem = std::make_unique<ModemDevice>(std::move(device_), Dial, note);
    const CallAttempt attempt = modem->Call(KeepOpening);
    if (attempt.Outcome != CallOutcome::Connected) {
        const std::string reason = attempt.FailureText + " Номер: " + Dial.Number + ".";
        lastError_ = PortName + ": " + reason;
        openError_ = PortOpenError{PortOpenErrorKind::CallFailed, reason, {}};
        TellCallEnded(modem->Record());
        modem.reset();
        connected_ = false;
        return false;
    }
    modem_ = modem.get();
    device_ = std::move(modem);
    return true;
}

void SerialPort::TellCallEnded(const CallRecord& record) {
    if (!CallEnded) return;
    CallRecord told = record;
    told.Modem = PortName;
    CallEnded(told);
}

bool SerialPort::CarrierLost() const {
    return modem_ != nullptr && modem_->CarrierLost();
}

bool SerialPort::LineUpForRequest() {
    if (modem_ == nullptr) return true;
    // The modem's purge looks at what it drops.
    if (thread_ && connected_) thread_->DiscardStale();
    // A read that ended where a NO CARRIER may begin, or goes on after one begun, tells soon.
    modem_->SettleCarrier();
    return !modem_->CarrierLost();
}

void SerialPort::HangUp() {
    if (modem_ == nullptr || !connected_ || !modem_->CallUp()) return;
    // A NO CARRIER after the last reply decides how the call ends.
    LineUpForRequest();
    const bool threadReads = thread_ && !deviceGone_;
    modem_->HangUp(
        [this](std::string_view bytes) {
            return Write(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                         static_cast<std::int32_t>(bytes.size()));
        },
        threadReads);
    TellCallEnded(modem_->Record());
}

void SerialPort::Close() {
    if (thread_) {
        thread_->Terminate();
        device_->CancelRead();
        thread_->WaitFor();
        thread_.reset();
    }
    if (modem_ != nullptr && connected_ && modem_->CallUp()) {
        // Nobody hung up (an owner torn down by a failure before its hang-up): the modem must
        // not be left holding the line unsaid.
        modem_->Drop();
        TellCallEnded(modem_->Record());
    }
    if (connected_) {
        modem_ = nullptr;
        device_.reset();
        connected_ = false;
    }
}

bool SerialPort::Write(const std::uint8_t* data, std::int32_t count) {
    if (data == nullptr) return false;
    ReplyEvent.Reset();  // only a read that completes from now on answers this request
    if (count < 0 || !connected_) return false;
    const auto size = static_cast<std::size_t>(count);
    if (thread_) return thread_->WriteRequest(data, size, kWriteLimitMs);
    return device_->Write(data, size, kWriteLimitMs);
}

void SerialPort::PostLog(std::int32_t length, const char* text) {
    if (text == nullptr || length < 0) return;
    PostLogText(std::string(text, static_cast<std::size_t>(length)));
}

void SerialPort::PostLogText(std::string line) {
    LogSink* sink = LogWindow.load();
    if (sink != nullptr) sink->PostLogLine(std::move(line));
}

}  // namespace trv4
