/*
 * Plays a modem as a state machine that starts no timers and does no I/O of its own: each input
 * returns the bytes it produces, and time moves on only through the now the caller passes in.
 * Computer bytes build up a command line or go to the meter, depending on state_. A dial command
 * picks an outcome and a due time at once, but the result is told by a later Expire, so the caller
 * has to ask Deadline after each input and call Expire when that moment comes. Call ends by
 * hang-up, DTR or lost carrier pass through EndCall, which clears the call's timers and frees the
 * network's line.
 */
#include "sim/ModemLogic.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <span>
#include <utility>

#include "protocol/ReplyEnd.h"

namespace trv4::sim {
namespace {

// Bytes of a command line beyond this are still echoed but no longer stored, so input without a CR
// can't grow line_ without bound.
constexpr std::size_t kLongestLine = 256;

bool IsAt(char a, char t) {
    return (a == 'A' || a == 'a') && (t == 'T' || t == 't');
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char above 127 can be.
char Upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// The digits after position at (none: 0); at moves past them.
int NumberAt(const std::string& text, std::size_t& at) {
    // The bound on value is tested before each digit, so the result never passes 9999 and can't
    // overflow: "12345" gives 1234 and leaves at on the 5.
    int value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && value < 1000)
        value = value * 10 + (text[at++] - '0');
    return value;
}

}  // namespace

ModemLogic::ModemLogic(ModemConfig config) : config_(std::move(config)) {}

// The record keeps the verbose text even after ATV0, so a call's history reads the same in both
// result forms.
void ModemLogic::Say(std::string_view verbose, Clock::time_point now, ModemOutput& out) {
    out.toComputer += Result(verbose);
    record_.said.push_back({std::string(verbose), now});
}

std::string ModemLogic::Result(std::string_view verbose) const {
    if (verbose_) return "\r\n" + std::string(verbose) + "\r\n";
    // ATV0: the numeric code and CR.
    std::string code = "4";
    // What matches none of these keeps the 4, which is how ERROR and "+CME ERROR: 30" come out.
    // CONNECT is matched by its start because the speed follows it.
    if (verbose == "OK") code = "0";
    if (verbose.starts_with("CONNECT")) code = "1";
    if (verbose == "NO CARRIER") code = "3";
    if (verbose == "NO DIALTONE") code = "6";
    if (verbose == "BUSY") code = "7";
    if (verbose == "NO ANSWER") code = "8";
    return code + "\r";
}

// Shared by ATZ and AT&F. It restores the settings the object starts with and leaves state_ alone,
// so a call in progress stays up.
void ModemLogic::Reset() {
    echo_ = true;
    verbose_ = true;
    dtrMode_ = 2;
}

ModemOutput ModemLogic::FromComputer(std::string_view bytes, Clock::time_point now) {
    ModemOutput out;
    // Returns ahead of the recording too, so bytes sent to a silent modem don't show up in
    // sinceCarrierLost.
    if (config_.fault == ModemFault::Silence) return out;
    if (carrierLost_) record_.sinceCarrierLost.append(bytes);
    for (const char c : bytes) {
        // The state is looked up afresh for each byte, since one byte can change it: in a chunk
        // with "ATD123", CR and one more byte, the CR starts the dialling and the byte after it
        // aborts it.
        switch (state_) {
            case State::Online:
                DataByte(c, now, out);
                break;
            case State::Dialling:
                // Any key stops the dialling.
                state_ = State::Command;
                // No call was up, so this records the end itself instead of going through EndCall.
                // The byte that aborts is used up: it is neither echoed nor kept for the next
                // command line.
                record_.ends.push_back(CallEnd::Aborted);
                Release(CallEnd::Aborted);
                Say("NO CARRIER", now, out);
                break;
            case State::Command:
            case State::OnlineCommand:
                CommandByte(c, now, out);
                break;
        }
    }
    return out;
}

void ModemLogic::CommandByte(char c, Clock::time_point now, ModemOutput& out) {
    // Echo comes before the line is executed, so the CR of an ATE0 is still echoed and the setting
    // counts from the next byte.
    if (echo_) out.toComputer += c;
    if (c == '\n') return;
    if (c != '\r') {
        if (line_.size() < kLongestLine) line_ += c;
        return;
    }
    // line_ is emptied before anything runs, so the next command starts clean whatever becomes of
    // this one.
    std::string line = std::exchange(line_, {});
    // Whatever came before "AT" is noise on the line.
    std::size_t at = 0;
    while (at + 1 < line.size() && !IsAt(line[at], line[at + 1])) ++at;
    // No "AT" was found, or the line is shorter than two characters: it gets no result at all, not
    // even ERROR. With "xxATE0" the search stops at 2 and "ATE0" is executed.
    if (at + 1 >= line.size()) return;
    Execute(line.substr(at), now, out);
}

void ModemLogic::DataByte(char c, Clock::time_point now, ModemOutput& out) {
    // Has to be worked out before lastComputerByte_ is overwritten, or the gap would always be
    // zero.
    const bool quietBefore = now - lastComputerByte_ >= config_.guardTime;
    lastComputerByte_ = now;
    // Silence is asked for before the first plus only; the next two may follow at once. Pluses are
    // held back here, so a completed escape never reaches the meter. A fourth plus fails the count
    // and falls through, which sends all four as data.
    if (c == '+' && pluses_ < 3 && (pluses_ > 0 || quietBefore)) {
        ++pluses_;
        // The third plus only arms the escape. Expire carries it out if no further byte comes
        // first; the code below disarms it.
        if (pluses_ == 3) escapeAt_ = now + config_.guardTime;
        return;
    }
    // Not an escape after all: the pluses were data.
    out.toMeter.append(static_cast<std::size_t>(pluses_), '+');
    pluses_ = 0;
    escapeAt_.reset();
    out.toMeter += c;
}

void ModemLogic::Execute(const std::string& line, Clock::time_point now, ModemOutput& out) {
    record_.commands.push_back(line);
    // CommandByte passes lines that start with "AT", so there are always two characters to skip.
    const std::string body = line.substr(2);
    if (config_.fault == ModemFault::InitError && !body.empty()) {
        Say("ERROR", now, out);
        return;
    }
    std::string info;
    std::size_t at = 0;
    // Commands run from left to right and take effect at once. An error stops the line but undoes
    // nothing: "ATE0Y" turns echo off and then answers ERROR. Text gathered in info is sent only
    // if the whole line succeeds.
    while (at < body.size()) {
        const char command = Upper(body[at++]);
        switch (command) {
            case ' ':
                break;
            case 'E':
                echo_ = NumberAt(body, at) != 0;
                break;
            case 'V':
                verbose_ = NumberAt(body, at) != 0;
                break;
            // Accepted with their number for the sake of usual init strings, but without effect:
            // ATQ1 does not silence the results.
            case 'Q':
            case 'X':
            case 'L':
            case 'M':
                NumberAt(body, at);
                break;
            case 'Z':
                NumberAt(body, at);
                Reset();
                break;
            case 'I':
                NumberAt(body, at);
                info += "\r\nTRV4 simulated GSM modem\r\n";
                break;
            case 'H':
                NumberAt(body, at);
                // Without a call there is nothing to end and ATH still answers OK.
                if (CallUp()) EndCall(CallEnd::Ath);
                break;
            case 'O':
                NumberAt(body, at);
                if (state_ != State::OnlineCommand) {
                    Say("NO CARRIER", now, out);
                    return;
                }
                state_ = State::Online;
                // Restarts the guard time, so a "+++" right after going back online counts as
                // data.
                lastComputerByte_ = now;
                Say("CONNECT " + std::to_string(config_.connectSpeed), now, out);
                return;
            case 'D':
                // The rest of the line belongs to the number. No OK follows; the result comes from
                // Dial at once or from Expire later.
                Dial(body.substr(at), now, out);
                return;
            case '&': {
                if (at >= body.size()) {
                    Say("ERROR", now, out);
                    return;
                }
                const char which = Upper(body[at++]);
                const int value = NumberAt(body, at);
                if (which == 'F') Reset();
                // Values above 2 act as 2, so &D3 also hangs up when DTR drops.
                if (which == 'D') dtrMode_ = std::min(value, 2);
                if (std::string_view("FDCKSW").find(which) == std::string_view::npos) {
                    Say("ERROR", now, out);
                    return;
                }
                break;
            }
            case 'S': {
                // Registers are parsed but not stored: S7=45 changes nothing, and a query reads
                // 000 for any register.
                NumberAt(body, at);
                if (at < body.size() && body[at] == '=') {
                    ++at;
                    NumberAt(body, at);
                } else if (at < body.size() && body[at] == '?') {
                    ++at;
                    info += "\r\n000\r\n";
                }
                break;
            }
            case '+':
                // Extended commands (+CBST=0,0,1, +CSQ ...) are taken as they are, up to ';'.
                while (at < body.size() && body[at] != ';') ++at;
                if (at < body.size()) ++at;
                break;
            default:
                Say("ERROR", now, out);
                return;
        }
    }
    out.toComputer += info;
    Say("OK", now, out);
}

void ModemLogic::Dial(const std::string& rest, Clock::time_point now, ModemOutput& out) {
    std::string number;
    for (const char c : rest) {
        if (c == ';') {
            Say("ERROR", now, out);  // a voice call carries no data
            return;
        }
        // Everything else is skipped, including the T or P of the dial mode: "T 0123-45" dials
        // "012345".
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '*' || c == '#')
            number += c;
    }
    if (CallUp() || number.empty()) {
        Say("ERROR", now, out);
        return;
    }
    // The attempt is counted before the faults below, so a dial without dialtone counts as a call,
    // although the network is never asked and state_ stays in command mode.
    ++record_.calls;
    record_.dialled.push_back(number);
    if (config_.fault == ModemFault::NoDialtone) {
        Say("NO DIALTONE", now, out);
        return;
    }
    if (config_.fault == ModemFault::CmeError) {
        Say("+CME ERROR: " + std::to_string(config_.cmeError), now, out);
        return;
    }
    state_ = State::Dialling;
    outcomeAt_ = now + config_.callSetup;
    const bool drops = config_.fault == ModemFault::NoCarrier;
    // The limits are copied for this call, so a SetConfig during the call doesn't move them. A
    // connecting route from the network replaces them below.
    dropAfterBytes_ = drops ? config_.dropAfterBytes : 0;
    dropAfterReplies_ = drops ? config_.dropAfterReplies : 0;
    if (network_.dial) {
        const DialRoute route = network_.dial(number);
        engaged_ = true;
        switch (route.kind) {
            case DialRoute::Kind::Connect:
                outcome_ = Outcome::Connect;
                dropAfterBytes_ = route.dropAfterBytes;
                dropAfterReplies_ = route.dropAfterReplies;
                break;
            case DialRoute::Kind::Busy:
                outcome_ = Outcome::Busy;
                break;
            case DialRoute::Kind::NoAnswer:
                outcome_ = Outcome::NoAnswer;
                outcomeAt_ = now + config_.noAnswerAfter;
                break;
            case DialRoute::Kind::NoCarrier:
                outcome_ = Outcome::NoCarrier;
                break;
        }
    } else {
        const bool known = config_.numbers.empty() ||
                           std::find(config_.numbers.begin(), config_.numbers.end(), number) !=
                               config_.numbers.end();
        outcome_ = known ? Outcome::Connect : Outcome::NoCarrier;
    }
    // These two faults override the network's answer as well. The line it engaged stays engaged
    // until the outcome is told and Expire releases it.
    if (config_.fault == ModemFault::Busy) outcome_ = Outcome::Busy;
    if (config_.fault == ModemFault::NoAnswer) {
        outcome_ = Outcome::NoAnswer;
        outcomeAt_ = now + config_.noAnswerAfter;
    }
}

void ModemLogic::Release(CallEnd how) {
    if (!engaged_) return;
    // Cleared before the callback, so the network hears of each engaged line's release once.
    // Without a network engaged_ is never set and this does nothing.
    engaged_ = false;
    if (network_.ended) network_.ended(how);
}

// Sends no result; each caller adds the one that fits. Pluses still held back are dropped with the
// call.
void ModemLogic::EndCall(CallEnd how) {
    state_ = State::Command;
    pluses_ = 0;
    escapeAt_.reset();
    dropAt_.reset();
    record_.ends.push_back(how);
    Release(how);
}

void ModemLogic::LoseCarrier(Clock::time_point now, ModemOutput& out) {
    EndCall(CallEnd::CarrierLost);
    carrierLost_ = true;
    record_.sinceCarrierLost.clear();
    // Output may already hold meter bytes, so the split is measured from here. A split of 5 sends
    // CR, LF and "NO " now and keeps "CARRIER", CR, LF for later; a split as long as the result or
    // longer sends it whole.
    const std::size_t before = out.toComputer.size();
    Say("NO CARRIER", now, out);
    const std::size_t split = config_.noCarrierSplit;
    if (split == 0 || before + split >= out.toComputer.size()) return;
    saidLater_ = out.toComputer.substr(before + split);
    out.toComputer.resize(before + split);
    saidLaterAt_ = now + config_.noCarrierSplitPause;
}

bool ModemLogic::LastReplyEnded(std::string_view bytes, std::size_t& upTo) {
    // Going byte by byte finds the exact end of a reply, whether it arrives in pieces over several
    // calls or shares a chunk with the next one.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        meterReply_ += bytes[i];
        const auto* begin = reinterpret_cast<const std::uint8_t*>(meterReply_.data());
        const std::span<const std::uint8_t> reply(begin, meterReply_.size());
        if (CompleteReplyLength(reply) > 0) {
            meterReply_.clear();
            if (++meterReplies_ == dropAfterReplies_) {
                upTo = i + 1;
                return true;
            }
        } else if (!IsUnfinishedReply(reply)) {
            meterReply_.clear();  // no reply begins with it
        }
    }
    return false;
}

ModemOutput ModemLogic::FromMeter(std::string_view bytes, Clock::time_point now) {
    ModemOutput out;
    // Meter bytes that arrive outside data mode are lost, not kept for a later ATO.
    if (state_ != State::Online) return out;
    std::size_t upTo = 0;
    if (dropAfterReplies_ > 0 && !dropAt_ && LastReplyEnded(bytes, upTo)) {
        out.toComputer.append(bytes.substr(0, upTo));
        meterBytes_ += upTo;
        bytes.remove_prefix(upTo);
        // Without a pause, whatever follows the last reply in this chunk is lost with the carrier.
        // With one, the remaining bytes go on below and the timer ends the call.
        if (config_.dropPause.count() <= 0) {
            LoseCarrier(now, out);
            return out;
        }
        dropAt_ = now + config_.dropPause;
    }
    if (dropAfterBytes_ > 0 && meterBytes_ + bytes.size() >= dropAfterBytes_) {
        // Passes on just what is left of the limit: with a limit of 100 and 90 already sent, a
        // chunk of 20 gives the computer 10 bytes and then NO CARRIER.
        out.toComputer.append(bytes.substr(0, dropAfterBytes_ - meterBytes_));
        meterBytes_ = dropAfterBytes_;
        LoseCarrier(now, out);
        return out;
    }
    meterBytes_ += bytes.size();
    out.toComputer.append(bytes);
    return out;
}

ModemOutput ModemLogic::DropDtr(Clock::time_point now) {
    ModemOutput out;
    // Dialling does not count as a call here, so a DTR drop leaves it running.
    if (!CallUp() || dtrMode_ == 0) return out;
    if (dtrMode_ == 1) {
        state_ = State::OnlineCommand;
        Say("OK", now, out);
        return out;
    }
    EndCall(CallEnd::Dtr);
    Say("OK", now, out);
    return out;
}

std::optional<ModemLogic::Clock::time_point> ModemLogic::Deadline() const {
    std::optional<Clock::time_point> due = saidLaterAt_;
    const auto sooner = [&due](const std::optional<Clock::time_point>& at) {
        if (at && (!due || *at < *due)) due = at;
    };
    // outcomeAt_ keeps its old value after a call, so it counts only while dialling.
    if (state_ == State::Dialling) {
        sooner(outcomeAt_);
        return due;
    }
    sooner(escapeAt_);
    sooner(dropAt_);
    return due;
}

ModemOutput ModemLogic::Expire(Clock::time_point now) {
    ModemOutput out;
    // Comes first so that the rest of a split NO CARRIER goes out ahead of any result produced
    // below.
    if (saidLaterAt_ && now >= *saidLaterAt_) {
        out.toComputer += std::exchange(saidLater_, {});
        saidLaterAt_.reset();
    }
    if (state_ == State::Dialling && now >= outcomeAt_) {
        state_ = State::Command;
        switch (outcome_) {
            case Outcome::Connect:
                state_ = State::Online;
                ++record_.connects;
                // The drop limits count per call, so the counts and any half-received reply start
                // over at each connection.
                meterBytes_ = 0;
                meterReplies_ = 0;
                meterReply_.clear();
                lastComputerByte_ = now;
                pluses_ = 0;
                if (config_.fault == ModemFault::NoCarrier && config_.dropAfter.count() > 0)
                    dropAt_ = now + config_.dropAfter;
                Say("CONNECT " + std::to_string(config_.connectSpeed), now, out);
                break;
            case Outcome::Busy:
                Say("BUSY", now, out);
                break;
            case Outcome::NoAnswer:
                Say("NO ANSWER", now, out);
                break;
            case Outcome::NoCarrier:
                Say("NO CARRIER", now, out);
                break;
        }
        // A call refused or rung out frees the line called.
        if (outcome_ != Outcome::Connect) Release(CallEnd::Aborted);
        // One event per call: a drop timer just set waits for the next Expire, so the caller has
        // to ask Deadline again.
        return out;
    }
    // Checked before the escape: when both are due, the lost carrier wins and EndCall disarms the
    // escape.
    if (dropAt_ && now >= *dropAt_ && CallUp()) {
        LoseCarrier(now, out);
        return out;
    }
    if (escapeAt_ && now >= *escapeAt_ && state_ == State::Online) {
        // Three pluses and silence on both sides: back to command mode, the call still up.
        escapeAt_.reset();
        pluses_ = 0;
        state_ = State::OnlineCommand;
        Say("OK", now, out);
    }
    return out;
}

}  // namespace trv4::sim
