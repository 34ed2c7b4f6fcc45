#include "link/modem/ModemDevice.h"

#include <array>
#include <cstdio>
#include <span>
#include <string_view>
#include <thread>
#include <utility>

#include "link/modem/AtReply.h"
#include "link/modem/ModemCall.h"

namespace trv4 {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWriteLimitMs = 1000;
// A modem sends its result line at once; a NO CARRIER begun waits this long for its rest
// (a line that only looked like one is handed over then, as it came).
constexpr auto kLineRestLimit = std::chrono::milliseconds(1000);
// Reads of pending input a purge looks at, at most: enough for any modem's words, bounded
// against a line that floods.
constexpr int kPurgeReads = 8;

std::string_view TextOf(const std::uint8_t* bytes, std::size_t count) {
    return {reinterpret_cast<const char*>(bytes), count};
}

// Hours are not wrapped into days: 3725 seconds gives "01:02:05".
std::string DurationText(Clock::duration length) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length).count();
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace

// Ends a read at a complete reply, as the port's own rule does, or at once at the modem's NO
// CARRIER, which completes no reply: a reply the carrier cut short would otherwise wait out the
// pauses allowed inside a reply, longer than the wait for it. A read whose reply is followed by
// the start of a NO CARRIER goes on, for the read would drop it.
std::size_t ModemDevice::ReplyOrCarrierLoss(std::span<const std::uint8_t> bytes,
                                            const ReplyLengthRule& replyRule) {
    const std::string_view text = TextOf(bytes.data(), bytes.size());
    CarrierSign sign = CarrierSign::None;
    {
        std::lock_guard lock(watchMutex_);
        sign = watch_.Peek(text);
    }
    // Told at once, while the read goes on: a request sent meanwhile would reach a modem in
    // command mode.
    lineInDoubt_ = sign != CarrierSign::None;
    if (sign == CarrierSign::Lost) return bytes.size();
    const std::size_t reply = replyRule(bytes);
    if (reply == 0 || reply == bytes.size()) return reply;
    if (sign == CarrierSign::Partial) return 0;
    // The bytes after the reply are dropped with the read, but not unseen.
    afterReply_.assign(text.substr(reply));
    return reply;
}

ModemDevice::ModemDevice(std::unique_ptr<SerialDevice> modem, DialSettings settings, NoteSink note)
    : modem_(std::move(modem)), settings_(std::move(settings)), note_(std::move(note)) {
    record_.Number = settings_.Number;
}

CallAttempt ModemDevice::Call(const std::function<bool()>& keepWaiting) {
    ModemLine line;
    line.Send = [this](std::string_view bytes) { return SendDirect(bytes); };
    line.Receive = [this](int waitMs) { return ReadDirect(waitMs); };
    line.Note = note_;
    line.KeepWaiting = keepWaiting;
    record_.Placed = std::chrono::system_clock::now();
    CallAttempt attempt = PlaceCall(line, settings_);
    record_.Outcome = attempt.Outcome;
    record_.ModemReply = attempt.ModemReply;
    record_.CmeError = attempt.CmeError;
    if (attempt.Outcome != CallOutcome::Connected) {
        record_.Ended = std::chrono::system_clock::now();
        return attempt;
    }
    callUp_ = true;
    connectedAt_ = Clock::now();
    record_.Connected = std::chrono::system_clock::now();
    modem_->Purge();  // nothing from before the call is the meter's
    return attempt;
}

std::string ModemDevice::Finish(Clock::time_point end) {
    record_.Length = std::chrono::duration_cast<std::chrono::milliseconds>(end - connectedAt_);
    record_.Ended =
        std::chrono::system_clock::now() -
        std::chrono::duration_cast<std::chrono::system_clock::duration>(Clock::now() - end);
    return "звонок " + DurationText(record_.Length);
}

void ModemDevice::HangUp(const std::function<bool(std::string_view)>& send, bool threadReads) {
    if (!callUp_) return;
    callUp_ = false;
    if (modemGone_) {
        record_.Outcome = CallOutcome::CarrierLost;  // the call went with the modem
        note_(Finish(Clock::now()) + ", модем пропал");
        callOver_ = true;
        return;
    }
    const bool lost = carrierLost_;
    ModemLine line;
    // Once the carrier is lost the receive thread reads no more (its reads end as Gone) and
    // the port's writes are refused: the modem is used directly.
    if (threadReads && !lost) {
        hangingUp_ = true;
        line.Send = send;
        line.Receive = [this](int waitMs) { return TakeDiverted(waitMs); };
    } else {
        line.Send = [this](std::string_view bytes) { return SendDirect(bytes); };
        line.Receive = [this](int waitMs) { return ReadDirect(waitMs); };
    }
    line.Note = note_;
    line.SetDtr = [this](bool on) { return modem_->SetDtr(on); };
    const bool confirmed = EndCall(line, settings_, lost);
    callOver_ = true;
    if (lost) {
        record_.Outcome = CallOutcome::CarrierLost;
        note_(Finish(Clock::time_point(Clock::duration(carrierLostAt_.load()))) +
              ", прерван: нет несущей");
    } else {
        note_(Finish(Clock::now()) +
              (confirmed ? ", завершён" : ", завершён без подтверждения модема"));
    }
}

void ModemDevice::Drop() {
    if (!callUp_) return;
    callUp_ = false;
    callOver_ = true;
    if (modemGone_) {
        record_.Outcome = CallOutcome::CarrierLost;
        note_(Finish(Clock::now()) + ", модем пропал");
        return;
    }
    if (carrierLost_) {
        // The modem put the line down itself and waits in command mode.
        record_.Outcome = CallOutcome::CarrierLost;
        note_(Finish(Clock::time_point(Clock::duration(carrierLostAt_.load()))) +
              ", прерван: нет несущей");
        return;
    }
    const bool dropped = modem_->SetDtr(false);
    const std::string length = Finish(Clock::now());
    if (!dropped) {
        note_(length +
              ", не завершён: порт закрыт без отбоя, DTR не сброшен, модем может "
              "остаться на линии");
    } else if (!InitSetsDtrHangUp(settings_.InitString)) {
        note_("сброс DTR при закрытии порта");
        note_(length +
              ", не завершён: порт закрыт без отбоя, без &D2 модем может остаться на "
              "линии");
    } else {
        note_("сброс DTR при закрытии порта");
        note_(length + ", оборван сбросом DTR: порт закрыт без отбоя");
    }
}

ReadResult ModemDevice::Read(std::uint8_t* buffer, std::size_t size, const ReadTimeouts& timeouts) {
    if (hangingUp_) return Divert(buffer, size);
    if (carrierLost_) return {ReadStatus::Gone, 0};
    ReadTimeouts watched = timeouts;
    afterReply_.clear();
    if (timeouts.CompleteReply != nullptr) {
        // By reference: the caller's rule outlives the read, which ends before this returns.
        watched.CompleteReply =
            [this, &rule = timeouts.CompleteReply](std::span<const std::uint8_t> bytes) {
                return ReplyOrCarrierLoss(bytes, rule);
            };
    }
    // Whatever the read brings, it settles the doubt: told lost, or not.
    struct Settle {
        std::atomic<bool>& doubt;
        ~Settle() { doubt = false; }
    } settle{lineInDoubt_};
    ReadResult read = modem_->Read(buffer, size, watched);
    if (read.Status == ReadStatus::Gone) modemGone_ = true;
    if (read.Status != ReadStatus::Completed || read.Count == 0) return read;
    if (hangingUp_) {
        {
            std::lock_guard lock(divertedMutex_);
            diverted_.append(TextOf(buffer, read.Count));
        }
        divertedArrived_.notify_all();
        return Divert(buffer, size);
    }
    std::lock_guard lock(watchMutex_);
    CarrierSign sign = watch_.Take(std::string(TextOf(buffer, read.Count)) + afterReply_);
    if (sign == CarrierSign::Partial) {
        lineInDoubt_ = true;
        const ReadStatus rest =
            AwaitLineRest(buffer + read.Count, size - read.Count, read.Count, sign);
        if (rest != ReadStatus::Completed) return {rest, 0};
        // What the wait brought after a reply is no part of the read either.
        if (timeouts.CompleteReply != nullptr && sign != CarrierSign::Lost) {
            const std::size_t reply = timeouts.CompleteReply({buffer, read.Count});
            if (reply > 0) read.Count = reply;
        }
    }
    if (sign == CarrierSign::Lost) {
        LoseCarrier();
        return {ReadStatus::Gone, 0};
    }
    return read;
}

void ModemDevice::Purge() {
    if (!hangingUp_ && !carrierLost_) {
        std::lock_guard lock(watchMutex_);
        std::array<std::uint8_t, 256> pending{};
        ReadTimeouts waiting;
        waiting.IntervalMs = -1;      // what is there,
        waiting.TotalConstantMs = 1;  // not what may come
        CarrierSign sign = CarrierSign::None;
        for (int i = 0; i < kPurgeReads && sign != CarrierSign::Lost; ++i) {
            const ReadResult read = modem_->Read(pending.data(), pending.size(), waiting);
            if (read.Status != ReadStatus::Completed || read.Count == 0) break;
            sign = watch_.Take(TextOf(pending.data(), read.Count));
        }
        std::size_t count = 0;
        if (sign == CarrierSign::Partial)
            AwaitLineRest(pending.data(), pending.size(), count, sign);
        if (sign == CarrierSign::Lost) LoseCarrier();
    }
    modem_->Purge();
}

ReadStatus ModemDevice::AwaitLineRest(std::uint8_t* at, std::size_t room, std::size_t& count,
                                      CarrierSign& sign) {
    const auto deadline = Clock::now() + kLineRestLimit;
    std::size_t taken = 0;
    while (sign == CarrierSign::Partial && taken < room) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        ReadTimeouts rest;
        rest.IntervalMs = -1;
        rest.TotalConstantMs = static_cast<std::uint32_t>(left);
        const ReadResult read = modem_->Read(at + taken, room - taken, rest);
        if (read.Status == ReadStatus::Gone) modemGone_ = true;
        if (read.Status != ReadStatus::Completed) return read.Status;
        if (read.Count == 0) break;
        sign = watch_.Take(TextOf(at + taken, read.Count));
        taken += read.Count;
    }
    count += taken;
    return ReadStatus::Completed;
}

void ModemDevice::SettleCarrier() const {
    const auto limit = Clock::now() + kLineRestLimit + std::chrono::milliseconds(100);
    while (lineInDoubt_ && !carrierLost_ && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void ModemDevice::LoseCarrier() {
    carrierLostAt_ = Clock::now().time_since_epoch().count();
    carrierLost_ = true;
    note_("NO CARRIER");
}

// Keeps the reading thread here until a read ends with a status other than Completed, so the
// caller of Read sees none of the dialog's bytes. The buffer serves as scratch space.
ReadResult ModemDevice::Divert(std::uint8_t* buffer, std::size_t size) {
    ReadTimeouts slice;
    slice.IntervalMs = 20;
    slice.TotalConstantMs = 100;
    for (;;) {
        const ReadResult read = modem_->Read(buffer, size, slice);
        if (read.Status != ReadStatus::Completed) return read;  // Close cancels it
        // An empty read is just a slice that ran out.
        if (read.Count == 0) continue;
        {
            std::lock_guard lock(divertedMutex_);
            diverted_.append(reinterpret_cast<const char*>(buffer), read.Count);
        }
        divertedArrived_.notify_all();
    }
}

std::string ModemDevice::TakeDiverted(int waitMs) {
    std::unique_lock lock(divertedMutex_);
    // The predicate covers bytes that came before the wait began, whose notification has already
    // passed. On timeout the result is an empty string, which AwaitResult takes as nothing
    // received yet.
    divertedArrived_.wait_for(lock, std::chrono::milliseconds(waitMs),
                              [this] { return !diverted_.empty(); });
    return std::exchange(diverted_, {});
}

std::string ModemDevice::ReadDirect(int waitMs) {
    std::array<std::uint8_t, 256> buffer{};
    ReadTimeouts timeouts;
    timeouts.IntervalMs = 30;
    timeouts.TotalConstantMs = static_cast<std::uint32_t>(std::max(waitMs, 1));
    const ReadResult read = modem_->Read(buffer.data(), buffer.size(), timeouts);
    // Without the pause a failing read would make AwaitResult spin until its deadline.
    if (read.Status != ReadStatus::Completed) {
        // A device that is gone answers at once; the dialog's deadline still holds.
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        return {};
    }
    return std::string(reinterpret_cast<const char*>(buffer.data()), read.Count);
}

bool ModemDevice::SendDirect(std::string_view bytes) {
    return modem_->Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                         kWriteLimitMs);
}

}  // namespace trv4
