#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/SimMeter.h"

namespace trv4::sim {

using SteadyClock = std::chrono::steady_clock;

enum class RequestKind { WakeUp, SignOn, OptionSelect, Command, Ack, Unknown };

struct MeterRequest {
    RequestKind kind = RequestKind::Unknown;
    std::string raw;    // the bytes of the request as received
    std::string reply;  // what the meter owes; empty: no reply
};

// The meter's protocol behaviour without any I/O: received bytes in, requests and the replies
// they earn out. Not thread-safe; the owner serialises the calls.
class MeterLogic {
public:
    MeterLogic(std::string p0Operand, std::vector<std::string> acceptedCodes,
               std::array<ArchiveData, 4> archives);

    // Feeds bytes received at now; returns the requests they completed, in order.
    std::vector<MeterRequest> Receive(std::string_view bytes, SteadyClock::time_point now);
    // A lone ACK waits a moment for the rest of an option select; this is when it stops waiting.
    std::optional<SteadyClock::time_point> Deadline() const;
    std::vector<MeterRequest> Expire(SteadyClock::time_point now);

    // Local date-time text for "1:400.0".
    std::function<std::string()> clockText;
    // Adds the record that follows an archive's newest; what an endless archive calls.
    std::function<void(int archive)> addRecord;
    // The archive never ends a transfer: past its last record each ACK adds one and sends it.
    void MakeEndless(int archive) { endless_.at(static_cast<std::size_t>(archive)) = true; }
    // The record stamped so ("YYYY-MM-DD,hh:mm:ss") is counted but left out of every transfer.
    void LoseRecord(int archive, std::string stamp) {
        lost_.at(static_cast<std::size_t>(archive)).insert(std::move(stamp));
    }

    ArchiveData& Archive(int archive) { return archives_.at(static_cast<std::size_t>(archive)); }
    const ArchiveData& Archive(int archive) const {
        return archives_.at(static_cast<std::size_t>(archive));
    }
    void SetValue(const std::string& address, std::vector<std::string> fields) {
        values_[address] = std::move(fields);
    }

    const std::vector<std::string>& Requests() const { return requests_; }
    int BreaksSeen() const { return breaks_; }
    int WakeUpsSeen() const { return wakeUps_; }
    int SignOnsSeen() const { return signOns_; }
    const std::vector<std::string>& CodesSeen() const { return codes_; }
    void ClearRecord();

private:
    enum class Session { Idle, SignedOn, OptionSelected, Authorised };
    enum class Collect { None, SignOn, Option, Command, CommandBcc };

    struct Transfer {
        int archive = 0;
        std::vector<std::size_t> records;  // indexes into the archive
        std::size_t next = 0;
        bool endSent = false;
    };

    void Complete(RequestKind kind, std::vector<MeterRequest>& out);
    std::string Answer(RequestKind kind, const std::string& raw);
    std::string AnswerCommand(const std::string& raw);
    std::string AnswerRead(const std::string& data);
    std::string AnswerArchive(int archive, char what, const std::string& operand);
    std::string NextBlock();

    std::string p0Operand_;
    std::vector<std::string> acceptedCodes_;
    std::array<ArchiveData, 4> archives_;
    std::map<std::string, std::vector<std::string>> values_;
    std::array<bool, 4> endless_{};
    std::array<std::set<std::string>, 4> lost_;

    Session session_ = Session::Idle;
    std::optional<Transfer> transfer_;

    Collect collect_ = Collect::None;
    std::string frame_;
    SteadyClock::time_point lastByte_{};
    bool lastWasZero_ = false;
    std::optional<SteadyClock::time_point> ackDeadline_;

    std::vector<std::string> requests_;
    int breaks_ = 0;
    int wakeUps_ = 0;
    int signOns_ = 0;
    std::vector<std::string> codes_;
};

}  // namespace trv4::sim
