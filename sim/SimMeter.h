#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/ArchiveGenerator.h"
#include "sim/Rfc2217Server.h"

namespace trv4::sim {

class CallInTls;

// How the program reaches the meter.
enum class Transport {
    Pty,      // a pseudo-terminal, like a local serial port
    Tcp,      // a serial device server in raw mode on 127.0.0.1 (tcp://)
    Rfc2217,  // a serial device server speaking RFC 2217 on 127.0.0.1 (rfc2217://)
    CallIn,   // a modem in client mode: connects out to callInTarget and says callInId
};

struct MeterConfig {
    Transport transport = Transport::Pty;
    std::uint16_t tcpPort = 0;  // 0: a free port

    std::string p0Operand;                   // empty: ExpectedP0Operand's default
    std::vector<std::string> acceptedCodes;  // empty: DefaultAccessCode's default only
    std::uint32_t lineSpeed = 19200;         // bit/s pacing of replies; 0 = as fast as possible
    int replyDelayMs = 10;                   // turnaround before the first byte of a reply
    std::size_t segmentBytes = 0;            // a paced reply written in pieces this big; 0: 10 ms
    std::uint32_t seed = 1;
    // Records generated per archive (hourly, daily, monthly, changes) when no data is given.
    std::array<std::size_t, 4> recordCounts{48, 31, 12, 6};
    // Share of hourly records that carry an abnormal situation, 0..1.
    double abnormalShare = 0.1;
    // Date-time "YYYY-MM-DD,hh:mm:ss" of the newest generated hourly record; the other
    // archives end on its day and month. Empty: the current local hour, so that a reading of
    // the current hour finds a record.
    std::string archiveEnd;
    // The meter's clock running: every growEvery one hourly record an hour after the newest is
    // added, and a daily (monthly) record when the new hour starts a day (month). 0: never.
    std::chrono::milliseconds growEvery{0};
    // Date-time "YYYY-MM-DD,hh:mm:ss" of an hourly record the meter counts but never sends (a
    // bad spot of its memory): every archive read over it comes short. Empty: none.
    std::string lostHourlyRecord;

    // CallIn: where the modem connects ("HOST:PORT", "[V6]:PORT") and the identifier it sends
    // first, as a line ended by CR LF.
    std::string callInTarget;
    std::string callInId;
    // CallIn: the local address the modem calls from (another 127.x as another peer); empty:
    // the system's choice.
    std::string callInSource;
    // CallIn: TLS over the connection (the server verified, a client certificate presented);
    // none: plain TCP.
    std::shared_ptr<const CallInTls> callInTls;
    // CallIn: after this long with nothing said either way, the modem sends "ping" (as modems
    // in client mode keep their connection and its NAT entry alive); 0: never.
    std::chrono::milliseconds keepAliveEvery{30'000};
    // CallIn: how long after a connection ends (or cannot be made) the modem calls again.
    std::chrono::milliseconds redialAfter{5'000};
};

// The keep-alive bytes of a modem that called in: never part of a frame.
inline constexpr std::string_view kCallInKeepAlive = "ping";

enum class FaultKind {
    Silence,         // no reply at all
    Nak,             // a single NAK instead of the reply
    Garbage,         // random bytes instead of the reply
    Delay,           // the reply, after delayMs
    SplitReply,      // the reply in two parts with a pause of delayMs between them
    ZeroByte,        // the reply with a zero byte in its middle
    Burst600,        // 600 bytes without a pause instead of the reply
    VanishMidReply,  // half the reply, then after delayMs (0: 50 ms) the device disappears
    CutShort,        // half the reply, and never the rest
    WrongCheck,      // the reply with its last byte, a frame's block check, changed
};

struct Fault {
    FaultKind kind = FaultKind::Silence;
    int delayMs = 0;
    // Applies to the next answered request whose bytes contain this text (any answered request
    // when empty). Requests the meter does not answer (wake-up, break) never use up a fault.
    std::string requestMatch;
    int times = 1;  // how many matching replies it affects; negative: every one
};

// A strict ТРВ-4 on a pseudo-terminal, behind a serial device server on 127.0.0.1, or behind a
// modem that calls a server (CallIn: the connection it makes is the meter's line): sign-on,
// option select with the P0 message, the access-code write (checked BCC, configured codes), R1
// reads of every address the program uses, archives with count, header, units and records block by
// block, and break. The meter keeps a slave descriptor of its own open, so the program may open and
// close the device any number of times; only Vanish() (or the destructor) removes it. Behind a
// server, one connection is served at a time (the next waits until it closes); the meter itself
// goes on as on a serial line. An RFC 2217 server passes bytes to the meter only once the client
// has set the line to 19200 bit/s 8N1 (it starts at 9600), and counts every Telnet framing
// fault of the client, such as a 0xFF data byte it did not double.
// Thread-safety: all members may be called from any thread; the meter runs its own thread.
class SimMeter {
public:
    // Throws std::system_error without a pty, or when the port cannot be listened on.
    explicit SimMeter(MeterConfig config = {});
    ~SimMeter();
    SimMeter(const SimMeter&) = delete;
    SimMeter& operator=(const SimMeter&) = delete;

    // The port name for the program to open: the pseudo-terminal's slave side, or
    // "tcp://127.0.0.1:PORT" / "rfc2217://127.0.0.1:PORT"; for a modem that calls in, a
    // description: "call-in to HOST:PORT as ID".
    const std::string& DevicePath() const;

    // Replaces an archive's contents (0 hourly .. 3 changes); throws std::out_of_range.
    void SetArchive(int archive, ArchiveData data);
    // Adds count records after the archive's newest, as its clock would: an hour, a day or a
    // month later (parameter changes: minutes to hours later), the volumes going on rising.
    // Returns the archive's record count after. Throws std::out_of_range.
    std::size_t AddRecords(int archive, std::size_t count);
    // From now on the archive never ends a transfer: once the records asked for are sent, each
    // ACK adds the record that follows its newest (as AddRecords) and sends that. Throws
    // std::out_of_range.
    void MakeEndless(int archive);
    // A copy taken under the meter's lock: safe while the meter's clock adds records.
    ArchiveData ArchiveCopy(int archive) const;
    // The reference stays valid until the next SetArchive or AddRecords of the same archive.
    const ArchiveData& Archive(int archive) const;
    // Replaces the value fields answered for an R1 address, e.g. "2:173.0" -> {"1","m3","42"}.
    void SetValue(const std::string& address, std::vector<std::string> fields);
    // Answers requests containing match with exactly these bytes (times replies; -1 always).
    // Empty bytes: no reply. The session still moves on as if the normal reply had gone out.
    void SetReply(const std::string& match, std::string replyBytes, int times = -1);
    // Faults queue up; a request uses the first one that matches it.
    void InjectFault(Fault fault);
    // Forgets every fault and reply override not yet used up.
    void ClearFaults();
    // Closes the master side now (behind a server: the connection and the listening socket):
    // the program sees its device vanish. Returns once it is gone.
    void Vanish();
    bool Vanished() const;
    // Ends the connection now as a modem whose link dropped does: behind a server, the next
    // client is taken; a modem that calls in calls again after redialAfter.
    void HangUp();

    // What the meter received: every request as its raw bytes, in order (a wake-up burst as
    // its zero bytes), and counts by kind. Stray bytes outside any frame are dropped unrecorded.
    std::vector<std::string> Requests() const;
    int BreaksSeen() const;  // every valid break frame (the program sends each break twice)
    int WakeUpsSeen() const;
    int SignOnsSeen() const;
    std::vector<std::string> CodesSeen() const;  // access codes written, as sent
    // What the meter put on its line, in order: each reply once its last byte went out (a
    // split reply as its parts, one cut off by the line going as what of it went).
    std::vector<std::string> Said() const;
    // Waits until the meter has received at least requests requests and said all it had to
    // say to them; false when limit passed first.
    bool WaitUntilAnswered(std::size_t requests, std::chrono::milliseconds limit) const;
    void ClearRecord();
    // Behind a server: connections accepted so far, and what the RFC 2217 server saw of the
    // current (or last) one.
    // A modem that calls in: connections made so far.
    int ConnectionsAccepted() const;
    // Connections the other side ended (or that broke), so far.
    int ConnectionsEnded() const;
    Rfc2217Record Rfc2217Seen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Frame helpers with the block check (XOR of the bytes after the leading SOH or STX, up to and
// including the end byte), for building replies and requests in tests.
std::uint8_t BlockCheck(std::string_view bytes);
// SOH command STX data ETX BCC.
std::string CommandFrame(std::string_view command, std::string_view data);
// STX body end BCC; end is ETX, or EOT for a block that more blocks follow.
std::string DataReply(std::string_view body, char end = '\x03');

}  // namespace trv4::sim
