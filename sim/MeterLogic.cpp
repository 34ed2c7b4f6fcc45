/*
 * Plays the meter's side of a serial dialogue without touching a port: bytes and the time go in,
 * recognised requests come out with the reply to send, empty for silence. Receive cuts the bytes
 * into frames, and Complete records a finished one and has Answer choose the reply by session
 * state. A session goes from Idle through sign-on and option select to Authorised; a break returns
 * it to Idle. Archive records go out one block per ACK through NextBlock. A lone ACK may stay
 * undecided, so the caller must also watch Deadline and call Expire.
 */
#include "sim/MeterLogic.h"

#include <algorithm>

namespace trv4::sim {

namespace {

constexpr char kSoh = '\x01';
constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
constexpr char kEot = '\x04';
constexpr char kAck = '\x06';
constexpr char kNak = '\x15';

const std::string kSignOn = "/?!\r\n";
const std::string kIdentification = "/Els6EK260\r\n";
// Split in two because a \x escape takes in all hex digits that follow, and would swallow the 061.
const std::string kOptionSelect =
    "\x06"
    "061\r\n";
const std::string kCodeAddress = "3:170.0(";

// A frame that stops arriving for this long is abandoned; the next byte starts afresh.
constexpr auto kFrameGap = std::chrono::milliseconds(500);
// Zero bytes further apart than this belong to separate wake-ups.
constexpr auto kBurstGap = std::chrono::milliseconds(50);
// How long a lone ACK waits for "061" CR LF before it counts as a single ACK.
constexpr auto kAckWait = std::chrono::milliseconds(20);
// Longest frames taken in; anything longer is dropped as noise.
constexpr std::size_t kMaxSignOn = 32;
constexpr std::size_t kMaxOption = 8;
constexpr std::size_t kMaxCommand = 2048;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// "YYYY-MM-DD,hh:mm:ss"
bool IsDateTime(std::string_view s) {
    // A d stands for any digit, other characters for themselves. Only the form is checked, so a
    // month of 99 passes.
    static constexpr std::string_view kForm = "dddd-dd-dd,dd:dd:dd";
    if (s.size() != kForm.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (kForm[i] == 'd' ? !IsDigit(s[i]) : s[i] != kForm[i]) return false;
    }
    return true;
}

// Gives one part more than there are separators, empty ones included: "3;;;1" gives "3", "", ""
// and "1".
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = text.find(separator, start);
        // At the last part pos is npos, and the huge count this gives makes substr stop at the end
        // of the text.
        parts.push_back(text.substr(start, pos - start));
        if (pos == std::string::npos) return parts;
        start = pos + 1;
    }
}

// For a command that arrived intact but is not carried out; a failed block check gets a NAK
// instead.
std::string ErrorReply() {
    return DataReply("(#0001)");
}

std::string Fields(const std::vector<std::string>& fields) {
    std::string text;
    for (const auto& field : fields) text += "(" + field + ")";
    return text;
}

}  // namespace

// XOR of all the bytes. For B, 0, STX, ETX it is 0x42 ^ 0x30 ^ 0x02 ^ 0x03 = 0x73. It can come out
// as zero, so Receive has to take a zero byte in that place.
std::uint8_t BlockCheck(std::string_view bytes) {
    std::uint8_t bcc = 0;
    for (char c : bytes) bcc ^= static_cast<std::uint8_t>(c);
    return bcc;
}

// The check covers what follows SOH, ETX included, which is the span AnswerCommand verifies. STX
// is there even when data is empty.
std::string CommandFrame(std::string_view command, std::string_view data) {
    std::string body(command);
    body += kStx;
    body += data;
    body += kEtx;
    return kSoh + body + static_cast<char>(BlockCheck(body));
}

// The check covers the end character but not the leading STX, so the same body ended by EOT or ETX
// has a different check.
std::string DataReply(std::string_view body, char end) {
    std::string checked(body);
    checked += end;
    return kStx + checked + static_cast<char>(BlockCheck(checked));
}

MeterLogic::MeterLogic(std::string p0Operand, std::vector<std::string> acceptedCodes,
                       std::array<ArchiveData, 4> archives)
    : p0Operand_(std::move(p0Operand)),
      acceptedCodes_(std::move(acceptedCodes)),
      archives_(std::move(archives)) {}

// Forgets only what was recorded: the session, a frame half received, a waiting ACK and a running
// transfer all go on.
void MeterLogic::ClearRecord() {
    requests_.clear();
    breaks_ = 0;
    wakeUps_ = 0;
    signOns_ = 0;
    codes_.clear();
    // The entry that more zeros would have joined is gone, so the next zero counts as a new
    // wake-up.
    lastWasZero_ = false;
}

// Set only while a lone ACK waits. Without a call to Expire the ACK stays undecided until more
// bytes arrive.
std::optional<SteadyClock::time_point> MeterLogic::Deadline() const {
    return ackDeadline_;
}

std::vector<MeterRequest> MeterLogic::Expire(SteadyClock::time_point now) {
    std::vector<MeterRequest> out;
    if (ackDeadline_ && now >= *ackDeadline_) {
        ackDeadline_.reset();
        frame_ = std::string(1, kAck);
        Complete(RequestKind::Ack, out);
    }
    return out;
}

std::vector<MeterRequest> MeterLogic::Receive(std::string_view bytes, SteadyClock::time_point now) {
    std::vector<MeterRequest> out;
    if (bytes.empty()) return out;
    if (collect_ != Collect::None && now - lastByte_ > kFrameGap) {
        collect_ = Collect::None;
        frame_.clear();
    }
    // A burst may run on from the call before, if that one ended in wake-up zeros and its entry is
    // still there to extend.
    bool burstOpen = lastWasZero_ && now - lastByte_ <= kBurstGap && !requests_.empty();
    // Updated only now, as both gaps above are measured from the previous arrival.
    lastByte_ = now;

    if (ackDeadline_) {
        // The byte after a lone ACK decides: digits continue an option select.
        ackDeadline_.reset();
        if (IsDigit(bytes[0])) {
            collect_ = Collect::Option;
            // The ACK came in an earlier call, so it is put back in front; the loop then adds the
            // digit.
            frame_ = std::string(1, kAck);
        } else {
            frame_ = std::string(1, kAck);
            Complete(RequestKind::Ack, out);
        }
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\0' && collect_ != Collect::None && collect_ != Collect::CommandBcc) {
            // No frame carries a zero byte before its block check: this is a wake-up.
            collect_ = Collect::None;
            frame_.clear();
        }
        // Worked out after the reset above, so a zero that broke off a frame starts a wake-up,
        // while a zero block check does not.
        const bool zero = c == '\0' && collect_ == Collect::None;
        switch (collect_) {
            case Collect::None:
                if (c == '\0') {
                    if (burstOpen) {
                        // Lengthens the recorded entry without reporting again: three zeros in a
                        // row are one WakeUp request.
                        requests_.back() += c;
                    } else {
                        ++wakeUps_;
                        requests_.emplace_back(1, c);
                        out.push_back({RequestKind::WakeUp, std::string(1, c), {}});
                    }
                } else if (c == '/') {
                    collect_ = Collect::SignOn;
                    frame_ = "/";
                } else if (c == kSoh) {
                    collect_ = Collect::Command;
                    frame_ = std::string(1, kSoh);
                } else if (c == kAck) {
                    frame_ = std::string(1, kAck);
                    if (i + 1 < bytes.size()) {
                        if (IsDigit(bytes[i + 1])) {
                            collect_ = Collect::Option;
                        } else {
                            Complete(RequestKind::Ack, out);
                        }
                    } else if (transfer_) {
                        // In a transfer the ACK asks for the next block, which goes out without
                        // the 20 ms wait.
                        Complete(RequestKind::Ack, out);
                    } else {
                        // collect_ stays None meanwhile; the next Receive or Expire settles the
                        // ACK, whichever comes first.
                        ackDeadline_ = now + kAckWait;
                    }
                }
                // Any other byte outside a frame is line noise.
                break;
            case Collect::SignOn:
                // A slash starts over, so a sign-on cut short does not spoil the next: "/?/?!" CR
                // LF still signs on.
                if (c == '/') {
                    frame_ = "/";
                    break;
                }
                frame_ += c;
                if (c == '\n') {
                    // Only the exact text signs on; another line is recorded as Unknown and leaves
                    // the session as it was.
                    Complete(frame_ == kSignOn ? RequestKind::SignOn : RequestKind::Unknown, out);
                } else if (frame_.size() > kMaxSignOn) {
                    collect_ = Collect::None;
                    frame_.clear();
                }
                break;
            case Collect::Option:
                frame_ += c;
                if (c == '\n') {
                    Complete(RequestKind::OptionSelect, out);
                } else if (frame_.size() > kMaxOption) {
                    collect_ = Collect::None;
                    frame_.clear();
                }
                break;
            case Collect::Command:
                if (c == kSoh) {  // SOH never stands inside a frame: a new one begins
                    frame_ = std::string(1, kSoh);
                    break;
                }
                frame_ += c;
                // ETX ends the data but not the frame, as the block check is still to come.
                if (c == kEtx) {
                    collect_ = Collect::CommandBcc;
                } else if (frame_.size() > kMaxCommand) {
                    collect_ = Collect::None;
                    frame_.clear();
                }
                break;
            case Collect::CommandBcc:  // any byte, zero included
                frame_ += c;
                Complete(RequestKind::Command, out);
                break;
        }
        // Any byte but a wake-up zero closes the burst, noise included.
        burstOpen = zero;
    }
    lastWasZero_ = burstOpen;
    return out;
}

// Resets the collector for the next frame and records this one whether or not it gets a reply.
void MeterLogic::Complete(RequestKind kind, std::vector<MeterRequest>& out) {
    std::string raw = std::move(frame_);
    frame_.clear();
    collect_ = Collect::None;
    requests_.push_back(raw);
    std::string reply = Answer(kind, raw);
    out.push_back({kind, std::move(raw), std::move(reply)});
}

// Chooses the reply and moves the session on. An empty string means that the meter says nothing.
std::string MeterLogic::Answer(RequestKind kind, const std::string& raw) {
    switch (kind) {
        case RequestKind::SignOn:
            ++signOns_;
            // Taken in any state, so signing on again also gives up an authorisation.
            session_ = Session::SignedOn;
            transfer_.reset();
            return kIdentification;
        case RequestKind::OptionSelect:
            // Only programming mode at the agreed rate is offered; anything else goes unanswered.
            if (session_ == Session::Idle || raw != kOptionSelect) return {};
            transfer_.reset();
            session_ = Session::OptionSelected;
            return CommandFrame("P0", "(" + p0Operand_ + ")");
        case RequestKind::Ack:
            // Before the option select an ACK is ignored; after it, one with no transfer running
            // gets a NAK.
            if (session_ == Session::Idle || session_ == Session::SignedOn) return {};
            if (!transfer_) return std::string(1, kNak);
            return NextBlock();
        case RequestKind::Command:
            return AnswerCommand(raw);
        case RequestKind::WakeUp:
        case RequestKind::Unknown:
            break;
    }
    return {};
}

// The order of the checks matters: the frame's form, then the break, then whether a session is
// open, and only then the block check and the command. Outside a session the meter is therefore
// silent even to damaged frames.
std::string MeterLogic::AnswerCommand(const std::string& raw) {
    const bool inSession = session_ == Session::OptionSelected || session_ == Session::Authorised;
    // SOH, two command characters, STX, data, ETX, BCC.
    if (raw.size() < 6 || raw[3] != kStx || raw[raw.size() - 2] != kEtx) {
        return inSession ? std::string(1, kNak) : std::string();
    }
    const std::string command = raw.substr(1, 2);
    // The six bytes taken off are SOH, two command characters, STX, ETX and the check, so a frame
    // of six has empty data.
    const std::string data = raw.substr(4, raw.size() - 6);
    const bool bccOk = BlockCheck(std::string_view(raw).substr(1, raw.size() - 2)) ==
                       static_cast<std::uint8_t>(raw.back());

    // Comes before the session test, so a break works in any state, and it gets no reply.
    if (command == "B0" && data.empty() && bccOk) {
        ++breaks_;
        session_ = Session::Idle;
        transfer_.reset();
        return {};
    }
    if (!inSession) return {};  // before option select the meter listens only for a sign-on
    // Comes before the block check is judged, so a damaged command ends a running transfer as
    // well.
    transfer_.reset();
    if (!bccOk) return std::string(1, kNak);

    if (command == "W1") {
        if (data.size() <= kCodeAddress.size() ||
            data.compare(0, kCodeAddress.size(), kCodeAddress) != 0 || data.back() != ')') {
            return ErrorReply();
        }
        // The size test above keeps this from going below zero. "3:170.0(ABCD)" has 13 bytes, 8 of
        // them address, which leaves 13 - 8 - 1 = 4 for the code.
        std::string code = data.substr(kCodeAddress.size(), data.size() - kCodeAddress.size() - 1);
        codes_.push_back(code);
        if (std::find(acceptedCodes_.begin(), acceptedCodes_.end(), code) != acceptedCodes_.end()) {
            session_ = Session::Authorised;
            return std::string(1, kAck);
        }
        // A wrong code also takes back an authorisation given earlier in the session.
        session_ = Session::OptionSelected;
        return std::string(1, kNak);
    }
    if (command == "R1") {
        if (session_ != Session::Authorised) return ErrorReply();
        return AnswerRead(data);
    }
    return ErrorReply();
}

// Archive addresses ending in A or 0 take a range of dates and go to AnswerArchive; the others are
// single values read with the operand 1.
std::string MeterLogic::AnswerRead(const std::string& data) {
    const std::size_t open = data.find('(');
    if (open == std::string::npos || data.back() != ')') return ErrorReply();
    const std::string address = data.substr(0, open);
    // For "1:400.0(1)" the bracket is at 7 of 10 bytes, so the operand is 10 - 7 - 2 = 1 byte
    // long.
    const std::string operand = data.substr(open + 1, data.size() - open - 2);

    const bool archiveAddress = address.size() == 5 && address[0] >= '0' && address[0] <= '3' &&
                                address.compare(1, 3, ":V.") == 0;
    if (archiveAddress && (address[4] == 'A' || address[4] == '0')) {
        return AnswerArchive(address[0] - '0', address[4], operand);
    }
    if (operand != "1") return ErrorReply();

    std::vector<std::string> fields;
    // Looked up first, so a value set for the clock's address or an archive's header replaces the
    // built-in answer.
    if (const auto it = values_.find(address); it != values_.end()) {
        fields = it->second;
    } else if (address == "1:400.0" && clockText) {
        fields = {clockText()};
    } else if (archiveAddress && address[4] == '2') {
        fields = Archive(address[0] - '0').header;
    } else if (archiveAddress && address[4] == '3') {
        fields = Archive(address[0] - '0').units;
    } else if (archiveAddress && address[4] == '8') {
        fields = {std::to_string(Archive(address[0] - '0').records.size())};
    } else {
        return ErrorReply();
    }
    return DataReply(address + Fields(fields));
}

std::string MeterLogic::AnswerArchive(int archive, char what, const std::string& operand) {
    // "3;from;to;1", each limit empty or a full date-time.
    const std::vector<std::string> parts = Split(operand, ';');
    if (parts.size() != 4 || parts[0] != "3" || parts[3] != "1") return ErrorReply();
    const std::string& from = parts[1];
    const std::string& to = parts[2];
    if ((!from.empty() && !IsDateTime(from)) || (!to.empty() && !IsDateTime(to))) {
        return ErrorReply();
    }

    const ArchiveData& data = Archive(archive);
    // The position of the date-time within a record, counted from zero; archive 3 has it two
    // fields earlier.
    const std::size_t dateField = archive == 3 ? 4 : 6;
    std::vector<std::size_t> selected;
    for (std::size_t i = 0; i < data.records.size(); ++i) {
        const auto& record = data.records[i];
        // A record too short to hold a date gets an empty stamp, which sorts before any limit, so
        // it is selected only when from is empty.
        const std::string stamp = dateField < record.size() ? record[dateField] : std::string();
        // Both limits are inclusive. Comparing text gives the order in time because the form has a
        // fixed width and runs from year to second.
        if ((from.empty() || stamp >= from) && (to.empty() || stamp <= to)) {
            selected.push_back(i);
        }
    }

    if (what == 'A') {
        // Counts the lost records too, as they are taken out only below; the count can exceed the
        // blocks that follow.
        return DataReply(std::to_string(archive) + ":V.A(" + std::to_string(selected.size()) + ")");
    }
    const auto& lost = lost_.at(static_cast<std::size_t>(archive));
    std::erase_if(selected, [&](std::size_t i) {
        return dateField < data.records[i].size() && lost.contains(data.records[i][dateField]);
    });
    // Holds positions in the archive, not copies, and the first block goes out at once as the
    // reply to the read.
    transfer_ = Transfer{archive, std::move(selected), 0, false};
    return NextBlock();
}

// Needs transfer_ to be set. Gives one record a call, then the end block once, then a NAK to any
// further ACK.
std::string MeterLogic::NextBlock() {
    Transfer& transfer = *transfer_;
    if (transfer.endSent) return std::string(1, kNak);
    // An endless archive gets a new record just when the selection runs out, so the end block is
    // put off for as long as this goes on.
    if (endless_[static_cast<std::size_t>(transfer.archive)] && addRecord &&
        transfer.next >= transfer.records.size()) {
        addRecord(transfer.archive);
        // The position of the archive's last record, now that addRecord has run.
        transfer.records.push_back(Archive(transfer.archive).records.size() - 1);
    }
    const auto& records = Archive(transfer.archive).records;
    // The second test ends the transfer if the archive has become shorter than a position chosen
    // earlier.
    if (transfer.next >= transfer.records.size() ||
        transfer.records[transfer.next] >= records.size()) {
        transfer.endSent = true;
        return DataReply("(CRC Ok)");
    }
    const auto& record = records[transfer.records[transfer.next++]];
    // EOT in place of the usual end character sets a record block apart from the end block above.
    return DataReply(Fields(record) + "(CRC Ok)", kEot);
}

}  // namespace trv4::sim
