#pragma once

// A local serial device with a modem on it, behind the same interface as the device itself:
// the call is placed before the receive thread starts and hung up while it still reads (or cut
// off once it has stopped); meanwhile the meter's bytes pass unchanged. Private to link/.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "link/CallRecord.h"
#include "link/DialSettings.h"
#include "link/SerialDevice.h"
#include "link/modem/CarrierWatch.h"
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
    // out of its reads; otherwise (and once the carrier is lost, when the thread reads no
    // more) the device is used directly. Nothing is written from then on.
    void HangUp(const std::function<bool(std::string_view)>& send, bool threadReads);
    // Ends a call nobody hung up, once the receive thread has stopped: no dialog and no waits.
    // DTR is dropped and left off (closing the device keeps it so), which a modem set with &D2
    // takes as the hang-up; the log says the call was cut off so, and when the modem may still
    // hold the line.
    void Drop();
    // Placed, and neither hung up nor dropped yet. Owning thread.
    bool CallUp() const { return callUp_; }
    // The modem said NO CARRIER during the call: reads end as Gone from then on, and nothing
    // is written. Seen in every byte of the call, also in those a read ends before (after a
    // complete reply) or a purge drops, and split between any two of them.
    bool CarrierLost() const { return carrierLost_.load(); }
    // While the receive thread has the start of a NO CARRIER and waits for its rest (about a
    // second at most), waits with it; CarrierLost() then tells. Any thread.
    void SettleCarrier() const;
    // The call as far as it went: complete once Call failed or HangUp returned.
    const CallRecord& Record() const { return record_; }

    bool Configure(const LineSettings& settings, std::string& error) override {
        return modem_->Configure(settings, error);
    }
    void SetQueueSizes(std::uint32_t bytes) override { modem_->SetQueueSizes(bytes); }
    // During the call, what is pending is looked at for a NO CARRIER before it goes.
    void Purge() override;
    ReadResult Read(std::uint8_t* buffer, std::size_t size, const ReadTimeouts& timeouts) override;
    void CancelRead() override { modem_->CancelRead(); }
    // After the carrier is lost, or the call is over, nothing is written: the modem is in
    // command mode, where the meter's requests would be taken for commands.
    bool Write(const std::uint8_t* data, std::size_t count, int timeoutMs) override {
        return !carrierLost_ && !callOver_ && modem_->Write(data, count, timeoutMs);
    }

private:
    // The read's reply rule, and at once a NO CARRIER, even one begun after a complete reply.
    std::size_t ReplyOrCarrierLoss(std::span<const std::uint8_t> bytes,
                                   const ReplyLengthRule& replyRule);
    // Reads on into at, while sign is Partial, for the rest of a NO CARRIER line; a bounded
    // wait. count grows by the bytes read; not Completed when the device cancelled or went.
    ReadStatus AwaitLineRest(std::uint8_t* at, std::size_t room, std::size_t& count,
                             CarrierSign& sign);
    void LoseCarrier();
    // Fills in the call's end and length; the "звонок" note's first words.
    std::string Finish(std::chrono::steady_clock::time_point end);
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
    std::atomic<bool> lineInDoubt_{false};  // the start of a NO CARRIER came, not its rest
    std::atomic<bool> modemGone_{false};
    std::atomic<bool> callOver_{false};  // hung up: the port's writes are refused
    std::mutex divertedMutex_;
    std::condition_variable divertedArrived_;
    std::string diverted_;
    // Fed by the receive thread's reads and by purges (on either thread, see SerialPort).
    std::mutex watchMutex_;
    CarrierWatch watch_;
    std::string afterReply_;  // what came after the complete reply that ended the read
    // When the receive thread saw the carrier go (steady clock), set before carrierLost_.
    std::atomic<std::chrono::steady_clock::rep> carrierLostAt_{0};
    bool callUp_ = false;
    std::chrono::steady_clock::time_point connectedAt_{};
    CallRecord record_;
};

}  // namespace trv4
