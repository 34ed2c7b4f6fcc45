#pragma once

// A local serial device with a modem on it, behind the same interface as the device itself:
// the call is placed before the receive thread starts and ended before it stops; meanwhile
// the meter's bytes pass unchanged. Private to link/.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "link/CallRecord.h"
#include "link/DialSettings.h"
#include "link/SerialDevice.h"
#include "link/modem/ModemCall.h"

namespace trv4 {

class ModemDevice final : public SerialDevice {
public:
    using NoteSink = std::function<void(const std::string&)>;

    ModemDevice(std::unique_ptr<SerialDevice> modem, DialSettings settings, NoteSink note);

    // Places the call; the receive thread must not run yet. What came of it is also in
    // Record().
    CallAttempt Call(const std::function<bool()>& keepWaiting);
    // Ends the call, once. While the receive thread reads (threadReads), send must go through
    // the port so that a thread waiting for a request wakes, and the modem's answers are taken
    // out of its reads; otherwise the device is used directly.
    void HangUp(const std::function<bool(std::string_view)>& send, bool threadReads);
    // The modem said NO CARRIER during the call: reads end as Gone from then on.
    bool CarrierLost() const { return carrierLost_.load(); }
    // The call as far as it went: complete once Call failed or HangUp returned.
    const CallRecord& Record() const { return record_; }

    bool Configure(const LineSettings& settings, std::string& error) override {
        return modem_->Configure(settings, error);
    }
    void Purge() override { modem_->Purge(); }
    ReadResult Read(std::uint8_t* buffer, std::size_t size, const ReadTimeouts& timeouts) override;
    void CancelRead() override { modem_->CancelRead(); }
    // After the carrier is lost nothing is written: the modem is in command mode, where the
    // meter's requests would be taken for commands.
    bool Write(const std::uint8_t* data, std::size_t count, int timeoutMs) override {
        return !carrierLost_ && modem_->Write(data, count, timeoutMs);
    }

private:
    // During the hang-up the receive thread's reads feed the dialog, never the port.
    ReadResult Divert(std::uint8_t* buffer, std::size_t size);
    std::string TakeDiverted(int waitMs);
    std::string ReadDirect(int waitMs);
    bool SendDirect(std::string_view bytes);

    const std::unique_ptr<SerialDevice> modem_;
    const DialSettings settings_;
    const NoteSink note_;
    std::atomic<bool> hangingUp_{false};
    std::atomic<bool> carrierLost_{false};
    std::atomic<bool> modemGone_{false};
    std::mutex divertedMutex_;
    std::condition_variable divertedArrived_;
    std::string diverted_;
    std::string tail_;  // the end of the last read: a NO CARRIER may be split between reads
    // When the receive thread saw the carrier go (steady clock), set before carrierLost_.
    std::atomic<std::chrono::steady_clock::rep> carrierLostAt_{0};
    bool callUp_ = false;
    std::chrono::steady_clock::time_point connectedAt_{};
    CallRecord record_;
};

}  // namespace trv4
