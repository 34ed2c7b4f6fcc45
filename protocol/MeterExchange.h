#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "protocol/BlockCheck.h"
#include "protocol/ExchangeResult.h"
#include "protocol/ProtocolBuffers.h"
#include "protocol/ReplyAllowance.h"

namespace trv4 {

class SerialPort;

// A session with the meter on one port: the engine that runs the step catalogue, and all the
// state of the reading in progress. A port whose replies this exchange reads must be made on
// its receive buffer (SerialPort port(exchange.Received)). Each reading owns one, so readings
// on several ports can run at once on threads of their own.
//
// Every wait and pause of the engine goes through its port's waiter (SerialPort::Wait).
//
// Thread-safety: everything but Received and StopRequested belongs to the thread that runs the
// exchange; the port's receive thread writes Received, StopRequested may be set from any
// thread (or a signal handler).
class MeterExchange {
public:
    MeterExchange();  // AccessCode is DefaultAccessCode()
    MeterExchange(const MeterExchange&) = delete;
    MeterExchange& operator=(const MeterExchange&) = delete;

    // Runs steps firstStep..lastStep on port with one try count for the whole range.
    // Throws AccessCodeFormatError (from masking the code for the log) like a platform error.
    // A range that is reversed or leaves the catalogue is a caller's mistake:
    // std::invalid_argument. On a port whose replies end at their frame (a ReplyEnd rule) every
    // request, retries, ACK and break included, goes out at least 20 ms after the end of the
    // last reply: WaitReply spends that time before it returns, pumping events as during the
    // wait.
    ExchangeResult Run(std::uint32_t firstStep, std::uint32_t lastStep, SerialPort* port,
                       std::int32_t tries);
    // Waits ReplyTimeout for the reply to Step; Ok or ReplyRejected, or CarrierLost at once when
    // the modem carrying the line says NO CARRIER (Run then ends with it, whatever tries are
    // left).
    ExchangeResult WaitReply(SerialPort& port);
    ExchangeResult CheckReply(const SerialPort& port) const;
    // The break frame, sent twice 100 ms apart, then 100 ms for the meter; nothing over a call
    // whose carrier is lost.
    void SendBreak(SerialPort& port);

    // Puts a frame into the request buffer for the next dynamic step.
    void PrepareDynamicRequest(std::string_view frame);
    // The request buffer up to its first zero byte.
    std::string RequestText() const;
    // Lets the owner handle pending events ("process pending window messages"); no-op unset.
    void ProcessMessages();

    // The last completed read of the port, followed by zero bytes.
    ReceiveBuffer Received;
    // The request last sent, or the frame prepared for a dynamic step; zero-terminated.
    std::array<std::uint8_t, kProtocolBufferSize> Request{};
    std::int32_t RequestLength = 0;  // of a dynamic step's frame
    // Time-out in ms of the request in flight: the catalogue's plus the reply allowance.
    std::int32_t ReplyTimeout = 0;
    // What a slow link adds to every step's time-out (and to a pause inside a frame); replies
    // seen feed a measured one. Kept across readings on the same connection.
    ReplyAllowance Allowance = ReplyAllowance::Fixed(0);
    // When the request in flight finished going out, and when the step's first try did.
    std::chrono::steady_clock::time_point RequestWrittenAt{};
    std::chrono::steady_clock::time_point StepFirstSentAt{};

    // Whether a reply holding a frame with a wrong block check is refused, as one that did not
    // come is (tried again, then the run fails).
    BlockCheckRule BlockChecks = BlockCheckRule::Unverified;

    // The code step 4 sends; Run takes a copy when it begins.
    std::string AccessCode;
    // Set by the Stop command; examined before each send or wait. A stop that finds a request
    // out still lets its reply in (unchecked, within the request's time-out) before Run
    // returns, so that the receive thread logs it before anyone closes the port.
    std::atomic<bool> StopRequested{false};

    // How the engine lets its owner handle pending events between its actions.
    std::function<void()> ProcessMessagesHook;
    // When set, ProcessMessagesHook is also called while a reply is awaited (in slices), so a
    // window keeps repainting; StopRequested is still only examined where the order of actions
    // says.
    bool PumpMessagesDuringWait = false;
    // Longest stretch without handling events while a reply is awaited with pumping on: short
    // for a window's repaint; a reading that only looks for a stop may take longer ones.
    std::int32_t PumpSliceMs = 25;

    // Whether the meter is in a session this exchange began (its identification came) and no
    // break has ended yet.
    bool SessionOpen = false;

    // The step in flight and whether its request has gone out.
    std::uint32_t Step = 0;
    bool RequestSent = false;

private:
    // In the pause before a retry: whether the reply to the request that timed out came after
    // all and is accepted. Spends the pause either way.
    bool LateReplyAccepted(SerialPort& port);
    // Waits at most timeoutMs for the port's ReplyEvent, handling events meanwhile when
    // PumpMessagesDuringWait says so; true when it came.
    bool AwaitReplyEvent(SerialPort& port, int timeoutMs);
    // After a stop, the reply to the request in flight, for the log's sake only.
    void LetReplyIn(SerialPort& port);

    bool lastWaitTimedOut_ = false;
};

}  // namespace trv4
