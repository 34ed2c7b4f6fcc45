#pragma once

#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/MeterLogic.h"
#include "sim/ReplySchedule.h"
#include "sim/Rfc2217Server.h"
#include "sim/SimMeter.h"

namespace trv4::sim {

// The meter's state, shared by the files that make it up: its data and clock (SimMeterData.cpp),
// how it is reached (SimMeterConnection.cpp), its thread (SimMeterLoop.cpp) and the members
// others call (SimMeter.cpp).
struct SimMeter::Impl {
    // Its data and clock: the generated archives and the R1 values that agree with them.
    explicit Impl(MeterConfig cfg);
    // One hourly record, and the daily or monthly record its hour starts.
    void Grow();
    std::size_t Add(int archive, std::size_t count);

    // How it is reached.
    static void CloseFd(int& fd);
    void Open();
    void OpenPty();
    void Listen();
    void Accept();
    void Dial(SteadyClock::time_point now);
    void KeepAlive(SteadyClock::time_point now);
    void EndConnection();
    bool Networked() const { return config.transport != Transport::Pty; }
    bool CallsIn() const { return config.transport == Transport::CallIn; }

    // Its thread: what it hears and what it says on its line.
    void Run();
    int PollTimeoutMs(SteadyClock::time_point now) const;
    void ReadMaster(SteadyClock::time_point now);
    void Handle(const MeterRequest& request, SteadyClock::time_point now);
    void DropPendingOutput();
    bool WriteSome(std::string& bytes);
    void Flush(SteadyClock::time_point now);
    void EndBurst();
    void DoVanish();
    void Wake() const {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(wakeWrite, &byte, 1);
    }

    MeterConfig config;
    SteadyClock::time_point nextGrowth{};
    mutable std::mutex mutex;
    std::condition_variable vanishedCv;
    MeterLogic logic;
    ReplySchedule line;
    bool writeBlocked = false;
    bool frontPartial = false;         // the first chunk is partly written
    std::string controlOut;            // Telnet answers, sent between whole chunks
    std::string saying;                // of the reply going out, the chunks that went
    std::vector<std::string> said;     // every reply (or part) that went out, in order
    std::condition_variable advanced;  // after each turn of the meter's loop

    std::string path;
    int master = -1;  // the pty's master side, or the accepted connection
    int slave = -1;   // held open so the master never sees the last close of the program
    int listener = -1;
    int connections = 0;
    int connectionsEnded = 0;
    SteadyClock::time_point nextDial{};     // CallIn: when to call while not connected
    SteadyClock::time_point lastTraffic{};  // CallIn: last byte either way
    Rfc2217Server telnetServer;
    int wakeRead = -1;
    int wakeWrite = -1;
    bool stopping = false;
    bool vanishRequested = false;
    bool hangUpRequested = false;
    bool vanished = false;
    std::thread thread;
};

}  // namespace trv4::sim
