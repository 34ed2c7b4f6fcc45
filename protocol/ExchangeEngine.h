#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace trv4 {

class TComPort;

constexpr std::int32_t kExchangeOk = 0;
constexpr std::int32_t kExchangeTriesUsedUp = 1;
constexpr std::int32_t kReplyRejected = 3;
constexpr std::int32_t kExchangeStopped = 5;
constexpr std::int32_t kExchangeNoPort = 100;

// The code step 4 sends; the engine takes a copy when a call begins. Main thread only.
extern std::string AccessCode;
// Set by the Stop command; examined by the engine before each send or wait.
extern std::atomic<bool> StopRequested;

// Hook by which the engine lets the window handle pending events between its actions
// ("process pending window messages"). No-op when unset. Main thread only.
extern std::function<void()> ProcessMessagesHook;
// When set, the engine also calls ProcessMessagesHook while it waits for a reply (in
// slices), so the window keeps repainting; StopRequested is still only examined where the
// engine's order of actions says.
extern bool PumpMessagesDuringWait;

// Runs steps firstStep..lastStep on port with one try count for the whole range.
// 0 all accepted, 1 tries used up, 5 stopped, 100 no usable port.
// Throws AccessCodeFormatError (from masking the code for the log) like a platform error.
// A range that is reversed or leaves the catalogue is a caller's mistake: std::invalid_argument.
// On a port whose replies end at their frame (a ReplyEnd rule) every request, retries, ACK
// and break included, goes out at least 20 ms after the end of the last reply: WaitReply
// spends that time before it returns, pumping events as during the wait.
std::int32_t RunExchange(std::uint32_t firstStep, std::uint32_t lastStep, TComPort* port,
                         std::int32_t tries);
std::int32_t WaitReply(TComPort& port);
std::int32_t CheckReply(TComPort& port);
void SendBreak(TComPort& port);

}  // namespace trv4
