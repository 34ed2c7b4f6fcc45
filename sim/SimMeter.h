#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trv4::sim {

// One archive as the meter keeps it. Field texts are code page 1251 bytes.
struct ArchiveData {
    std::vector<std::string> header;  // names of the columns (V.2 reply fields)
    std::vector<std::string> units;   // V.3 reply fields
    // Records oldest first; each is its fields. The date-time field (index 6 in the hourly,
    // daily and monthly archives, index 4 in the changes archive) decides what a period holds.
    std::vector<std::vector<std::string>> records;
};

struct MeterConfig {
    std::string p0Operand;                  // empty: ExpectedP0Operand's default
    std::vector<std::string> acceptedCodes;  // empty: DefaultAccessCode's default only
    std::uint32_t lineSpeed = 19200;         // bit/s pacing of replies; 0 = as fast as possible
    int replyDelayMs = 10;                   // turnaround before the first byte of a reply
    std::uint32_t seed = 1;
    // Records generated per archive (hourly, daily, monthly, changes) when no data is given.
    std::array<std::size_t, 4> recordCounts{48, 31, 12, 6};
    // Share of hourly records that carry an abnormal situation, 0..1.
    double abnormalShare = 0.1;
};

enum class FaultKind {
    Silence,         // no reply at all
    Nak,             // a single NAK instead of the reply
    Garbage,         // random bytes instead of the reply
    Delay,           // the reply, after delayMs
    SplitReply,      // the reply in two parts with a pause of delayMs between them
    ZeroByte,        // the reply with a zero byte in its middle
    Burst600,        // 600 bytes without a pause instead of the reply
    VanishMidReply,  // half the reply, then the device disappears
};

struct Fault {
    FaultKind kind = FaultKind::Silence;
    int delayMs = 0;
    // Applies to the next request whose bytes contain this text (any request when empty).
    std::string requestMatch;
    int times = 1;  // how many matching replies it affects
};

// A strict ТРВ-4 on a pseudo-terminal: sign-on, option select with the P0 message, the
// access-code write (checked BCC, configured codes), R1 reads of every address the program
// uses, archives with count, header, units and records block by block, and break.
// Thread-safety: all members may be called from any thread; the meter runs its own thread.
class SimMeter {
public:
    explicit SimMeter(MeterConfig config = {});
    ~SimMeter();
    SimMeter(const SimMeter&) = delete;
    SimMeter& operator=(const SimMeter&) = delete;

    // Path of the pseudo-terminal's slave side, for the program to open.
    const std::string& DevicePath() const;

    // Replaces an archive's contents (0 hourly .. 3 changes).
    void SetArchive(int archive, ArchiveData data);
    const ArchiveData& Archive(int archive) const;
    // Replaces the value fields answered for an R1 address, e.g. "2:173.0" -> {"1","m3","42"}.
    void SetValue(const std::string& address, std::vector<std::string> fields);
    // Answers requests containing match with exactly these bytes (times replies; -1 always).
    void SetReply(const std::string& match, std::string replyBytes, int times = -1);
    void InjectFault(Fault fault);
    // Closes the master side now: the program sees its device vanish.
    void Vanish();

    // What the meter received: every request as its raw bytes, in order (the wake-up as
    // its zero bytes), and counts by kind.
    std::vector<std::string> Requests() const;
    int BreaksSeen() const;
    int WakeUpsSeen() const;
    int SignOnsSeen() const;
    std::vector<std::string> CodesSeen() const;  // access codes written, as sent
    void ClearRecord();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Plausible data for an archive, deterministic for the seed.
ArchiveData GenerateArchive(int archive, std::size_t records, std::uint32_t seed,
                            double abnormalShare);

}  // namespace trv4::sim
