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
// Enough of a read's end to find a NO CARRIER whose start came with it.
constexpr std::size_t kTailKept = 16;

// The reply rule of the read under way on this thread. The platform's read loop calls its rule
// without context, on the thread that reads.
thread_local ReplyLengthRule tReplyRule = nullptr;

// Ends a read at a complete reply, as the port's own rule does, or at once at the modem's NO
// CARRIER, which completes no reply: a reply the carrier cut short would otherwise wait out the
// pauses allowed inside a reply, longer than the wait for it.
std::size_t ReplyOrCarrierLoss(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (FindCarrierLoss(text) != std::string_view::npos) return bytes.size();
    return tReplyRule(bytes);
}

std::string DurationText(Clock::duration length) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length).count();
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace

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

void ModemDevice::HangUp(const std::function<bool(std::string_view)>& send, bool threadReads) {
    if (!callUp_) return;
    callUp_ = false;
    // The call's end: the carrier's loss, or the hang-up confirmed (or given up).
    const auto finish = [this](Clock::time_point end) {
        record_.Length = std::chrono::duration_cast<std::chrono::milliseconds>(end - connectedAt_);
        record_.Ended =
            std::chrono::system_clock::now() -
            std::chrono::duration_cast<std::chrono::system_clock::duration>(Clock::now() - end);
        return "звонок " + DurationText(record_.Length);
    };
    if (modemGone_) {
        record_.Outcome = CallOutcome::CarrierLost;  // the call went with the modem
        note_(finish(Clock::now()) + ", модем пропал");
        return;
    }
    ModemLine line;
    if (threadReads) {
        hangingUp_ = true;
        line.Send = send;
        line.Receive = [this](int waitMs) { return TakeDiverted(waitMs); };
    } else {
        line.Send = [this](std::string_view bytes) { return SendDirect(bytes); };
        line.Receive = [this](int waitMs) { return ReadDirect(waitMs); };
    }
    line.Note = note_;
    line.SetDtr = [this](bool on) { return modem_->SetDtr(on); };
    const bool lost = carrierLost_;
    const bool confirmed = EndCall(line, settings_, lost);
    if (lost) {
        record_.Outcome = CallOutcome::CarrierLost;
        note_(finish(Clock::time_point(Clock::duration(carrierLostAt_.load()))) +
              ", прерван: нет несущей");
    } else {
        note_(finish(Clock::now()) +
              (confirmed ? ", завершён" : ", завершён без подтверждения модема"));
    }
}

ReadResult ModemDevice::Read(std::uint8_t* buffer, std::size_t size, const ReadTimeouts& timeouts) {
    if (hangingUp_) return Divert(buffer, size);
    ReadTimeouts watched = timeouts;
    if (timeouts.CompleteReply != nullptr) {
        tReplyRule = timeouts.CompleteReply;
        watched.CompleteReply = ReplyOrCarrierLoss;
    }
    const ReadResult read = modem_->Read(buffer, size, watched);
    if (read.Status == ReadStatus::Gone) modemGone_ = true;
    if (read.Status != ReadStatus::Completed || read.Count == 0) return read;
    const std::string_view got(reinterpret_cast<const char*>(buffer), read.Count);
    if (hangingUp_) {
        {
            std::lock_guard lock(divertedMutex_);
            diverted_.append(got);
        }
        divertedArrived_.notify_all();
        return Divert(buffer, size);
    }
    const std::string seen = tail_ + std::string(got);
    if (FindCarrierLoss(seen) != std::string::npos) {
        carrierLostAt_ = Clock::now().time_since_epoch().count();
        carrierLost_ = true;
        note_("NO CARRIER");
        return {ReadStatus::Gone, 0};
    }
    tail_ = seen.substr(seen.size() - std::min(seen.size(), kTailKept));
    return read;
}

ReadResult ModemDevice::Divert(std::uint8_t* buffer, std::size_t size) {
    ReadTimeouts slice;
    slice.IntervalMs = 20;
    slice.TotalConstantMs = 100;
    for (;;) {
        const ReadResult read = modem_->Read(buffer, size, slice);
        if (read.Status != ReadStatus::Completed) return read;  // Close cancels it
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
