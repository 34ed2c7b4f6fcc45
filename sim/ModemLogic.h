#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trv4::sim {

// What goes wrong on a call, as a GSM modem reports it.
enum class ModemFault {
    None,
    Busy,        // BUSY after the call setup time
    NoAnswer,    // NO ANSWER after noAnswerAfter
    NoCarrier,   // the call connects, then NO CARRIER after dropAfterBytes or dropAfter
    InitError,   // ERROR to every command but a bare AT
    NoDialtone,  // NO DIALTONE at once
    CmeError,    // +CME ERROR: cmeError at once
    Silence,     // answers nothing, echoes nothing
};

struct ModemConfig {
    // Numbers that reach the meter, as dialled; empty: every number does. Any other number
    // gives NO CARRIER after the call setup time, as a line without a data modem does.
    std::vector<std::string> numbers;
    std::chrono::milliseconds callSetup{3000};
    std::chrono::milliseconds noAnswerAfter{30000};
    std::chrono::milliseconds guardTime{1000};  // S12: silence around "+++"
    std::uint32_t connectSpeed = 9600;
    ModemFault fault = ModemFault::None;
    int cmeError = 30;  // "no network service"
    // NoCarrier: the carrier goes once the meter has sent this many bytes in the call (0: not
    // by count), or this long after CONNECT (0: not by time), or dropPause after the meter's
    // dropAfterReplies-th complete reply of the call (0: not by replies; the protocol's reply
    // end decides where a reply ends): with a short pause, between that reply and the next
    // request.
    std::size_t dropAfterBytes = 0;
    std::chrono::milliseconds dropAfter{0};
    std::size_t dropAfterReplies = 0;
    std::chrono::milliseconds dropPause{0};
    // A carrier lost is told in two writes: the first noCarrierSplit bytes of its NO CARRIER
    // result, the rest noCarrierSplitPause later (0 bytes: in one write). The modem is in
    // command mode from the first.
    std::size_t noCarrierSplit = 0;
    std::chrono::milliseconds noCarrierSplitPause{0};
};

enum class CallEnd { Ath, Dtr, CarrierLost, Aborted };

// Where a dialled number leads, when a network rather than the modem's own numbers decides.
struct DialRoute {
    enum class Kind { Connect, Busy, NoAnswer, NoCarrier };
    Kind kind = Kind::NoCarrier;
    // Connect: the carrier goes once the meter has sent this many bytes in the call (0: never),
    // or the config's dropPause after the meter's dropAfterReplies-th complete reply (0: never).
    std::size_t dropAfterBytes = 0;
    std::size_t dropAfterReplies = 0;
};

// A network the modem places its calls in: dial is asked at ATD (the line called is engaged
// from then), ended once that line is free again (the call refused, rung out, aborted or hung
// up). Called while the modem works, so they must not call back into it.
struct ModemNetwork {
    std::function<DialRoute(const std::string& number)> dial;
    std::function<void(CallEnd how)> ended;
};

// A result code the modem sent, e.g. "CONNECT 9600", and when (by the caller's clock).
struct SaidResult {
    std::string line;
    std::chrono::steady_clock::time_point at;
};

struct ModemRecord {
    int calls = 0;     // ATD commands that started a call attempt
    int connects = 0;  // calls that reached the meter
    std::vector<std::string> dialled;
    std::vector<CallEnd> ends;          // how each connected (or aborted) call ended
    std::vector<std::string> commands;  // every command line executed, as received
    std::vector<SaidResult> said;       // every result code sent, in order
    // Every byte the computer sent since the carrier was last lost (none lost: empty).
    std::string sinceCarrierLost;
};

// Bytes each way after an input.
struct ModemOutput {
    std::string toComputer;
    std::string toMeter;
};

// A Hayes-compatible GSM modem without any I/O: bytes from the computer and the meter in, bytes
// to each of them out, timed by the caller's clock. Command mode executes a line only at its
// CR, echoes while E1, and passes over lines that are no AT command; in a call every byte is
// data (an ATD too) but "+++" between guard times, which returns to command mode. Not
// thread-safe.
class ModemLogic {
public:
    using Clock = std::chrono::steady_clock;

    explicit ModemLogic(ModemConfig config);

    ModemOutput FromComputer(std::string_view bytes, Clock::time_point now);
    // The meter's bytes reach the computer only while a call is up in data mode.
    ModemOutput FromMeter(std::string_view bytes, Clock::time_point now);
    // DTR went off: with &D2 a call ends, with &D1 the modem goes to command mode.
    ModemOutput DropDtr(Clock::time_point now);
    // When Expire has something to do.
    std::optional<Clock::time_point> Deadline() const;
    ModemOutput Expire(Clock::time_point now);

    void SetConfig(ModemConfig config) { config_ = std::move(config); }
    // From now on the network decides where a number leads (the config's numbers no longer do).
    void SetNetwork(ModemNetwork network) { network_ = std::move(network); }
    const ModemConfig& Config() const { return config_; }
    bool CallUp() const { return state_ == State::Online || state_ == State::OnlineCommand; }
    bool DataMode() const { return state_ == State::Online; }
    const ModemRecord& Record() const { return record_; }

private:
    enum class State { Command, Dialling, Online, OnlineCommand };
    enum class Outcome { Connect, Busy, NoAnswer, NoCarrier };

    void CommandByte(char c, Clock::time_point now, ModemOutput& out);
    void DataByte(char c, Clock::time_point now, ModemOutput& out);
    void Execute(const std::string& line, Clock::time_point now, ModemOutput& out);
    void Dial(const std::string& number, Clock::time_point now, ModemOutput& out);
    void EndCall(CallEnd how);
    void LoseCarrier(Clock::time_point now, ModemOutput& out);
    // Counts the meter's complete replies in the bytes it sent; true when the one that drops
    // the carrier ended, with the bytes up to its end in upTo.
    bool LastReplyEnded(std::string_view bytes, std::size_t& upTo);
    std::string Result(std::string_view verbose) const;
    // Sends a result code and records it.
    void Say(std::string_view verbose, Clock::time_point now, ModemOutput& out);
    void Reset();

    // The network's line is engaged: it is told when it is free.
    void Release(CallEnd how);

    ModemConfig config_;
    ModemNetwork network_;
    bool engaged_ = false;
    State state_ = State::Command;
    bool echo_ = true;
    bool verbose_ = true;
    int dtrMode_ = 2;
    std::string line_;
    // Dialling
    Outcome outcome_ = Outcome::Connect;
    Clock::time_point outcomeAt_{};
    // In a call
    std::size_t meterBytes_ = 0;
    std::size_t dropAfterBytes_ = 0;  // 0: the carrier stays
    std::size_t dropAfterReplies_ = 0;
    std::size_t meterReplies_ = 0;
    std::string meterReply_;  // the meter's reply under way
    std::optional<Clock::time_point> dropAt_;
    // The rest of a NO CARRIER told in two writes, and when it goes.
    std::string saidLater_;
    std::optional<Clock::time_point> saidLaterAt_;
    bool carrierLost_ = false;
    Clock::time_point lastComputerByte_{};
    int pluses_ = 0;
    std::optional<Clock::time_point> escapeAt_;
    ModemRecord record_;
};

}  // namespace trv4::sim
