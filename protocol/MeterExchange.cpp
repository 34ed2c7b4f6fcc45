#include "protocol/MeterExchange.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>
#include <stdexcept>

#include "link/SerialPort.h"
#include "link/Waiter.h"
#include "protocol/AccessCodeMask.h"
#include "protocol/Frames.h"
#include "protocol/Settings.h"
#include "protocol/StepCatalogue.h"

namespace trv4 {
namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(100);
constexpr auto kBreakPause = std::chrono::milliseconds(100);
// The shortest time IEC 62056-21 lets a meter take between the end of its reply and the next
// request.
constexpr auto kMinTurnaround = std::chrono::milliseconds(20);

const std::string kBreakFrame{SOH, 'B', '0', STX, ETX, 0x73};

// Zero-terminated, so RequestText() shows the request; a request too long for the buffer
// is cut there (it is still sent whole from its own copy).
void CopyToRequest(MeterExchange& exchange, std::string_view bytes) {
    const std::size_t count = std::min(bytes.size(), exchange.Request.size() - 1);
    std::memcpy(exchange.Request.data(), bytes.data(), count);
    exchange.Request[count] = 0;
}

// When the next request may go out at the earliest. Reads that end only by silence have kept
// the line quiet for the read interval (100 ms) already; a reply that may end at its last
// byte has not.
std::chrono::steady_clock::time_point TurnaroundEnd(const SerialPort& port) {
    if (port.ReplyEnd == nullptr) return {};
    return port.LastReadEnd() + kMinTurnaround;
}

// Before every request; it waits only when a reply came while nobody was waiting for it, as
// WaitReply has kept the turnaround of the replies it hands over.
void KeepTurnaround(const SerialPort& port) {
    const auto end = TurnaroundEnd(port);
    if (end > std::chrono::steady_clock::now()) port.Wait().SleepUntil(end);
}

// The turnaround after a reply, spent as part of the reply wait: with pumping on the window
// stays live, and a Stop given meanwhile counts as given during the wait.
void AwaitTurnaround(MeterExchange& exchange, const SerialPort& port) {
    const auto end = TurnaroundEnd(port);
    if (!exchange.PumpMessagesDuringWait || !exchange.ProcessMessagesHook) {
        port.Wait().SleepUntil(end);
        return;
    }
    while (std::chrono::steady_clock::now() < end) {
        port.Wait().SleepFor(std::min<std::chrono::steady_clock::duration>(
            end - std::chrono::steady_clock::now(),
            std::chrono::milliseconds(exchange.PumpSliceMs)));
        exchange.ProcessMessagesHook();
    }
}

void PostRequestLog(SerialPort& port, std::string_view text) {
    const std::string line = port.PortName + " <-- " + std::string(text);
    port.PostLog(static_cast<std::int32_t>(line.size()), line.c_str());
}

void WriteBytes(SerialPort& port, std::string_view bytes) {
    port.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()),
               static_cast<std::int32_t>(bytes.size()));
}

StepInfo StepOrThrow(std::uint32_t number) {
    std::optional<StepInfo> step = FindStep(number);
    if (!step) throw std::invalid_argument("Unknown exchange step " + std::to_string(number));
    return *step;
}

// False, with nothing sent or logged, when the modem carrying the line has said NO CARRIER
// since the last reply: a modem in command mode would take the request for commands.
bool SendRequest(MeterExchange& exchange, SerialPort& port, const StepInfo& step,
                 const std::string& code) {
    KeepTurnaround(port);
    if (!port.LineUpForRequest()) return false;
    // A frame may pause as long inside as its reply may be late.
    port.ReplyGapAllowanceMs = exchange.Allowance.Ms();
    switch (step.kind) {
        case RequestKind::WakeUp:
            exchange.Request[0] = 0;  // the wake-up is all zero bytes: as text it is empty
            PostRequestLog(port, std::to_string(WakeUpBuffer.size()) + "x0...");
            port.Write(WakeUpBuffer.data(), static_cast<std::int32_t>(WakeUpBuffer.size()));
            break;
        case RequestKind::Stored:
            CopyToRequest(exchange, step.request);
            PostRequestLog(port, step.request);
            WriteBytes(port, step.request);
            break;
        case RequestKind::AccessCodeWrite: {
            const std::string data = "3:170.0(" + code + ")";
            std::string shown;
            shown += SOH;
            shown += "W1";
            shown += STX;
            shown += "3:170.0(" + MaskAccessCode(code) + ")";
            shown += ETX;
            const std::string frame = BuildCommandFrame("W1", data);
            CopyToRequest(exchange, frame);
            PostRequestLog(port, shown);
            WriteBytes(port, frame);
            break;
        }
        case RequestKind::Dynamic: {
            const std::int32_t length = std::clamp<std::int32_t>(
                exchange.RequestLength, 0, static_cast<std::int32_t>(exchange.Request.size()));
            PostRequestLog(port, exchange.RequestText());
            port.Write(exchange.Request.data(), length);
            break;
        }
    }
    exchange.RequestWrittenAt = std::chrono::steady_clock::now();
    return true;
}

}  // namespace

MeterExchange::MeterExchange() : AccessCode(DefaultAccessCode()) {}

void MeterExchange::ProcessMessages() {
    if (ProcessMessagesHook) ProcessMessagesHook();
}

void MeterExchange::PrepareDynamicRequest(std::string_view frame) {
    Request.fill(0);
    const std::size_t count = std::min(frame.size(), Request.size());
    std::memcpy(Request.data(), frame.data(), count);
    RequestLength = static_cast<std::int32_t>(frame.size());
}

std::string MeterExchange::RequestText() const {
    return TextUpToZero(Request.data(), Request.size());
}

ExchangeResult MeterExchange::Run(std::uint32_t firstStep, std::uint32_t lastStep, SerialPort* port,
                                  std::int32_t tries) {
    if (port == nullptr || !port->Connected()) return ExchangeResult::NoPort;
    if (firstStep > lastStep) throw std::invalid_argument("Exchange range is reversed");
    for (std::uint32_t s = firstStep; s <= lastStep; ++s) StepOrThrow(s);

    Step = firstStep;
    RequestSent = false;
    std::int32_t failures = 0;
    const std::string code = AccessCode;
    ExchangeResult result = ExchangeResult::Ok;
    bool stepSent = false;  // the step's request went out before (a retry follows)

    const auto stepDone = [&] {
        if (Step == 2) SessionOpen = true;
        ++Step;
        RequestSent = false;
        stepSent = false;
    };
    while (port->Connected()) {
        if (StopRequested.load()) {
            if (RequestSent) LetReplyIn(*port);
            return ExchangeResult::Stopped;
        }
        // No try left is worth its time-out: the modem is in command mode, the meter gone.
        if (port->CarrierLost()) return ExchangeResult::CarrierLost;
        if (!RequestSent) {
            const StepInfo step = StepOrThrow(Step);
            if (!SendRequest(*this, *port, step, code)) return ExchangeResult::CarrierLost;
            if (!stepSent) StepFirstSentAt = RequestWrittenAt;
            stepSent = true;
            ReplyTimeout = step.timeoutMs + Allowance.ForStep(Step);
            RequestSent = true;
        } else {
            result = WaitReply(*port);
            if (result == ExchangeResult::CarrierLost) return result;
            if (result == ExchangeResult::Ok) {
                stepDone();
                if (Step > lastStep) return ExchangeResult::Ok;
            } else {
                ++failures;
                const bool signOn = Step == 2;
                if (signOn) {
                    // A failed sign-on starts over with the wake-up.
                    Step = 1;
                    stepSent = false;
                    SendBreak(*port);
                }
                // >= rather than ==, so that a try count below 1 cannot loop for ever.
                if (failures >= tries) return ExchangeResult::TriesUsedUp;
                if (!signOn && LateReplyAccepted(*port)) {
                    stepDone();
                    if (Step > lastStep) return ExchangeResult::Ok;
                } else {
                    RequestSent = false;
                }
            }
        }
        ProcessMessages();
    }
    return result;
}

bool MeterExchange::LateReplyAccepted(SerialPort& port) {
    const auto pauseEnd = std::chrono::steady_clock::now() + kRetryPause;
    // Only a wait that ran out can still see its reply: a rejected one has had it.
    if (!lastWaitTimedOut_ ||
        !port.Wait().WaitFor(port.ReplyEvent, static_cast<int>(kRetryPause.count())) ||
        port.CarrierLost()) {
        port.Wait().SleepUntil(pauseEnd);
        return false;
    }
    // The reply to this very request, late past its time-out but in before the retry: sending
    // again would have the meter answer twice, and one that takes a second ACK as "next
    // block" would skip a record.
    const bool accepted = CheckReply(port) == ExchangeResult::Ok;
    Allowance.Observe(port.LastReadEnd() - StepFirstSentAt);
    if (!accepted) {
        port.Wait().SleepUntil(pauseEnd);
        return false;
    }
    AwaitTurnaround(*this, port);
    return true;
}

bool MeterExchange::AwaitReplyEvent(SerialPort& port, int timeoutMs) {
    if (!PumpMessagesDuringWait || !ProcessMessagesHook)
        return port.Wait().WaitFor(port.ReplyEvent, timeoutMs);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Rounded up, so the last slice does not end the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        const int slice =
            static_cast<int>(std::clamp<long long>(left, 0, std::max(PumpSliceMs, 1)));
        if (port.Wait().WaitFor(port.ReplyEvent, slice)) return true;
        if (left <= 0) return false;
        ProcessMessagesHook();
    }
}

// The meter answers a request whether or not the reading still wants it. Closing the port
// before that reply is in would cancel the receive thread's read, and the reply would never
// reach the log: so it is waited for, up to what is left of the request's time-out.
void MeterExchange::LetReplyIn(SerialPort& port) {
    // The wake-up has no answer to wait for; a line that is gone brings none.
    if (Step == 1 || port.DeviceGone() || port.CarrierLost()) return;
    const auto end = RequestWrittenAt + std::chrono::milliseconds(std::max(ReplyTimeout, 0));
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (AwaitReplyEvent(port, static_cast<int>(std::max<long long>(left.count(), 0))) &&
        !port.CarrierLost())
        Allowance.Observe(port.LastReadEnd() - StepFirstSentAt);
}

ExchangeResult MeterExchange::WaitReply(SerialPort& port) {
    const bool signalled = AwaitReplyEvent(port, std::max(ReplyTimeout, 0));
    lastWaitTimedOut_ = !signalled;
    // The receive thread ends the wait when the carrier goes; what the port holds then is no
    // reply to this request.
    if (port.CarrierLost()) return ExchangeResult::CarrierLost;
    if (!signalled) {
        ProcessMessages();
        return Step == 1 ? ExchangeResult::Ok : ExchangeResult::ReplyRejected;
    }
    // Checked before the turnaround, while the reply handed over is surely the last read.
    const ExchangeResult result = CheckReply(port);
    // Any reply shows how far away the meter is (counted from the step's first request, should
    // this be the answer to an earlier try); the wake-up's are stray bytes.
    if (Step != 1) Allowance.Observe(port.LastReadEnd() - StepFirstSentAt);
    AwaitTurnaround(*this, port);
    ProcessMessages();
    return result;
}

ExchangeResult MeterExchange::CheckReply(const SerialPort& port) const {
    const std::optional<StepInfo> step = FindStep(Step);
    if (!step) return ExchangeResult::ReplyRejected;
    const std::uint32_t count = port.BytesReceived.load();
    if (!AcceptsReply(*step, Received.Text(), count)) return ExchangeResult::ReplyRejected;
    if (BlockChecks == BlockCheckRule::Verified && step->rule != AcceptRule::Always) {
        const auto bytes = Received.Bytes();
        if (!BlockCheckHolds(std::span<const std::uint8_t>(
                bytes.data(), std::min<std::size_t>(count, bytes.size()))))
            return ExchangeResult::ReplyRejected;
    }
    return ExchangeResult::Ok;
}

void MeterExchange::SendBreak(SerialPort& port) {
    SessionOpen = false;
    KeepTurnaround(port);
    if (!port.LineUpForRequest()) return;
    CopyToRequest(*this, kBreakFrame);
    PostRequestLog(port, kBreakFrame);
    WriteBytes(port, kBreakFrame);
    port.Wait().SleepFor(kBreakPause);
    WriteBytes(port, kBreakFrame);
    port.Wait().SleepFor(kBreakPause);
}

}  // namespace trv4
