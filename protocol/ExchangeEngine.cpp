#include "protocol/ExchangeEngine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "link/ComPort.h"
#include "protocol/AccessCodeMask.h"
#include "protocol/Frames.h"
#include "protocol/ProtocolBuffers.h"
#include "protocol/Settings.h"
#include "protocol/StepCatalogue.h"

namespace trv4 {

std::string AccessCode = DefaultAccessCode();
std::atomic<bool> StopRequested{false};
std::function<void()> ProcessMessagesHook;
bool PumpMessagesDuringWait = false;

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(100);
constexpr auto kBreakPause = std::chrono::milliseconds(100);
// The shortest time IEC 62056-21 lets a meter take between the end of its reply and the next
// request.
constexpr auto kMinTurnaround = std::chrono::milliseconds(20);
// Longest stretch without handling window events while a reply is awaited with pumping on.
constexpr int kPumpSliceMs = 25;

const std::string kBreakFrame{SOH, 'B', '0', STX, ETX, 0x73};

void ProcessMessages() {
    if (ProcessMessagesHook) ProcessMessagesHook();
}

// Zero-terminated, so TxBufferText() shows the request; a request too long for the buffer
// is cut there (it is still sent whole from its own copy).
void CopyToTxBuffer(std::string_view bytes) {
    const std::size_t count = std::min(bytes.size(), TxBuffer.size() - 1);
    std::memcpy(TxBuffer.data(), bytes.data(), count);
    TxBuffer[count] = 0;
}

// When the next request may go out at the earliest. Reads that end only by silence have kept
// the line quiet for the read interval (100 ms) already; a reply that may end at its last
// byte has not.
std::chrono::steady_clock::time_point TurnaroundEnd(const TComPort& port) {
    if (port.ReplyEnd == nullptr) return {};
    return port.LastReadEnd() + kMinTurnaround;
}

// Before every request; it waits only when a reply came while nobody was waiting for it, as
// WaitReply has kept the turnaround of the replies it hands over.
void KeepTurnaround(const TComPort& port) {
    std::this_thread::sleep_until(TurnaroundEnd(port));
}

// The turnaround after a reply, spent as part of the reply wait: with pumping on the window
// stays live, and a Stop given meanwhile counts as given during the wait.
void AwaitTurnaround(const TComPort& port) {
    const auto end = TurnaroundEnd(port);
    if (!PumpMessagesDuringWait || !ProcessMessagesHook) {
        std::this_thread::sleep_until(end);
        return;
    }
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - std::chrono::steady_clock::now(), std::chrono::milliseconds(kPumpSliceMs)));
        ProcessMessagesHook();
    }
}

void PostRequestLog(TComPort& port, std::string_view text) {
    const std::string line = port.PortName + " <-- " + std::string(text);
    port.PostLog(static_cast<std::int32_t>(line.size()), line.c_str());
}

void WriteBytes(TComPort& port, std::string_view bytes) {
    port.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()),
               static_cast<std::int32_t>(bytes.size()));
}

StepInfo StepOrThrow(std::uint32_t number) {
    std::optional<StepInfo> step = FindStep(number);
    if (!step) throw std::invalid_argument("Unknown exchange step " + std::to_string(number));
    return *step;
}

void SendRequest(TComPort& port, const StepInfo& step, const std::string& code) {
    KeepTurnaround(port);
    switch (step.kind) {
        case RequestKind::WakeUp:
            TxBuffer[0] = 0;  // the wake-up is all zero bytes: as text it is empty
            PostRequestLog(port, std::to_string(WakeUpBuffer.size()) + "x0...");
            port.Write(WakeUpBuffer.data(), static_cast<std::int32_t>(WakeUpBuffer.size()));
            break;
        case RequestKind::Stored:
            CopyToTxBuffer(step.request);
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
            CopyToTxBuffer(frame);
            PostRequestLog(port, shown);
            WriteBytes(port, frame);
            break;
        }
        case RequestKind::Dynamic: {
            const std::int32_t length =
                std::clamp<std::int32_t>(TxLength, 0, static_cast<std::int32_t>(TxBuffer.size()));
            PostRequestLog(port, TxBufferText());
            port.Write(TxBuffer.data(), length);
            break;
        }
    }
}

}  // namespace

std::int32_t RunExchange(std::uint32_t firstStep, std::uint32_t lastStep, TComPort* port,
                         std::int32_t tries) {
    if (port == nullptr || !port->Connected()) return kExchangeNoPort;
    if (firstStep > lastStep) throw std::invalid_argument("Exchange range is reversed");
    for (std::uint32_t s = firstStep; s <= lastStep; ++s) StepOrThrow(s);

    port->Step = firstStep;
    port->RequestSent = false;
    std::int32_t failures = 0;
    const std::string code = AccessCode;
    std::int32_t result = kExchangeOk;

    while (port->Connected()) {
        if (StopRequested.load()) return kExchangeStopped;
        if (!port->RequestSent) {
            const StepInfo step = StepOrThrow(port->Step);
            SendRequest(*port, step, code);
            ReplyTimeout = step.timeoutMs;
            port->RequestSent = true;
        } else {
            result = WaitReply(*port);
            if (result == kExchangeOk) {
                ++port->Step;
                port->RequestSent = false;
                if (port->Step > lastStep) return kExchangeOk;
            } else {
                ++failures;
                if (port->Step == 2) {
                    // A failed sign-on starts over with the wake-up.
                    port->Step = 1;
                    SendBreak(*port);
                }
                // >= rather than ==, so that a try count below 1 cannot loop for ever.
                if (failures >= tries) return kExchangeTriesUsedUp;
                std::this_thread::sleep_for(kRetryPause);
                port->RequestSent = false;
            }
        }
        ProcessMessages();
    }
    return result;
}

std::int32_t WaitReply(TComPort& port) {
    const int timeoutMs = std::max(ReplyTimeout, 0);
    bool signalled = false;
    if (PumpMessagesDuringWait && ProcessMessagesHook) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Rounded up, so the last slice does not end the wait early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            const int slice = static_cast<int>(std::clamp<long long>(left, 0, kPumpSliceMs));
            if (port.ReplyEvent.WaitFor(slice)) {
                signalled = true;
                break;
            }
            if (left <= 0) break;
            ProcessMessagesHook();
        }
    } else {
        signalled = port.ReplyEvent.WaitFor(timeoutMs);
    }
    if (!signalled) {
        ProcessMessages();
        return port.Step == 1 ? kExchangeOk : kReplyRejected;
    }
    // Checked before the turnaround, while the reply handed over is surely the last read.
    const std::int32_t result = CheckReply(port);
    AwaitTurnaround(port);
    ProcessMessages();
    return result;
}

std::int32_t CheckReply(TComPort& port) {
    const std::optional<StepInfo> step = FindStep(port.Step);
    if (!step) return kReplyRejected;
    return AcceptsReply(*step, RxBuffer.Text(), port.BytesReceived.load()) ? kExchangeOk
                                                                           : kReplyRejected;
}

void SendBreak(TComPort& port) {
    KeepTurnaround(port);
    CopyToTxBuffer(kBreakFrame);
    PostRequestLog(port, kBreakFrame);
    WriteBytes(port, kBreakFrame);
    std::this_thread::sleep_for(kBreakPause);
    WriteBytes(port, kBreakFrame);
    std::this_thread::sleep_for(kBreakPause);
}

}  // namespace trv4
