#pragma once

#include <memory>
#include <string>

#include "sim/GsmNetwork.h"
#include "sim/ModemLogic.h"
#include "sim/SimMeter.h"

namespace trv4::sim {

// A GSM modem on a pseudo-terminal with a simulated meter behind it: the program opens
// DevicePath() as the serial port its modem is on, and a call to a known number reaches the
// meter, which is a SimMeter on a line of its own (every meter option and fault applies). Or,
// made on a GsmNetwork, one of several modems that reach the network's meters by number. The
// modem answers as ModemLogic says; what it records tells a test how each call ended. It sees
// DTR as the line's speed: the program setting B0 on its side of the pseudo-terminal drops it
// (as B0 does on a real port), and while DTR is off the modem takes no commands.
// Thread-safety: all members may be called from any thread; the modem runs its own thread.
class SimModem {
public:
    // Throws std::system_error without a pty.
    explicit SimModem(ModemConfig modem = {}, MeterConfig meter = {});
    // One modem of the network, which must outlive it; the config's numbers do not apply.
    explicit SimModem(GsmNetwork& network, ModemConfig modem = {});
    ~SimModem();
    SimModem(const SimModem&) = delete;
    SimModem& operator=(const SimModem&) = delete;

    const std::string& DevicePath() const;
    // The meter behind a modem of its own, for its data, faults and record. Throws
    // std::logic_error for a modem of a network (ask the network for its meters).
    SimMeter& Meter();
    // On a network: this modem's index in its records.
    int NetworkIndex() const;

    // Replaces the modem's settings (the fault, the numbers, the times) for the next call.
    void SetConfig(ModemConfig config);
    // DTR goes off, as when the computer closes a port that drops it.
    void DropDtr();
    ModemRecord Record() const;
    bool CallUp() const;
    // Whether the modem is in command mode: no call, or a call after the escape.
    bool InCommandMode() const;

private:
    struct Impl;
    void Start();
    std::unique_ptr<Impl> impl_;
};

}  // namespace trv4::sim
