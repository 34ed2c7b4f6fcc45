#include "link/modem/ModemCall.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "link/modem/AtReply.h"

namespace trv4 {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kWakeLimit{1000};
constexpr int kWakeTries = 3;
constexpr milliseconds kCommandLimit{5000};
// After an abandoned dialling: time for the modem to say it stopped.
constexpr milliseconds kAbortLimit{3000};
// DTR held off: well above the tenths of a second a modem takes to see it (S25).
constexpr milliseconds kDtrDropHold{500};
// After DTR is back: what the modem says of the drop ("OK", "NO CARRIER") comes meanwhile.
constexpr int kAfterDropMs = 100;
constexpr int kSliceMs = 100;

struct Answer {
    std::optional<AtReply> Reply;
    bool Abandoned = false;
};

// Ends in one of three ways: a reply, an empty Answer at the deadline, or Abandoned when
// KeepWaiting says no. The buffer is examined before the clock, so a result that came with the
// last slice still counts.
Answer AwaitResult(const ModemLine& line, Clock::time_point deadline) {
    std::string got;
    for (;;) {
        if (auto reply = FindFinalResult(got)) return {std::move(reply)};
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return {};
        if (line.KeepWaiting && !line.KeepWaiting()) return {std::nullopt, true};
        // Short slices let KeepWaiting be asked about every 100 ms: with 250 ms left the waits are
        // up to 100, 100 and 50.
        got += line.Receive(static_cast<int>(std::min<long long>(left, kSliceMs)));
    }
}

Answer Command(const ModemLine& line, const std::string& command, milliseconds limit) {
    line.Note(command);
    // A failed send looks to the caller like silence: no reply, not abandoned.
    if (!line.Send(command + "\r")) return {};
    Answer answer = AwaitResult(line, Clock::now() + limit);
    if (answer.Reply) line.Note(answer.Reply->Line);
    return answer;
}

bool IsOk(const Answer& answer) {
    return answer.Reply && answer.Reply->Result == AtResult::Ok;
}

bool Wakes(const ModemLine& line, bool& abandoned) {
    for (int i = 0; i < kWakeTries; ++i) {
        const Answer answer = Command(line, "AT", kWakeLimit);
        if (answer.Abandoned) {
            abandoned = true;
            return false;
        }
        if (IsOk(answer)) return true;
    }
    return false;
}

std::string WithAt(const std::string& command) {
    const bool hasPrefix = command.size() >= 2 && (command[0] == 'A' || command[0] == 'a') &&
                           (command[1] == 'T' || command[1] == 't');
    // "E0" becomes "ATE0", while "atz" goes out as it is.
    return hasPrefix ? command : "AT" + command;
}

std::string SecondsText(milliseconds limit) {
    // Rounds up to whole seconds: 1500 ms gives 2, 60000 ms gives 60.
    return std::to_string((limit.count() + 999) / 1000) + " с";
}

CallOutcome OutcomeOf(AtResult result) {
    switch (result) {
        case AtResult::Connect:
            return CallOutcome::Connected;
        case AtResult::Busy:
            return CallOutcome::Busy;
        case AtResult::NoAnswer:
            return CallOutcome::NoAnswer;
        case AtResult::NoCarrier:
            return CallOutcome::NoCarrier;
        case AtResult::NoDialtone:
            return CallOutcome::NoDialtone;
        case AtResult::CmeError:
            return CallOutcome::CmeError;
        case AtResult::Error:
        case AtResult::Ok:  // no result of a call: the modem did not take the dialling
            break;
    }
    return CallOutcome::Error;
}

// "+CME ERROR: 10" -> 10; nothing when no number follows the colon.
std::optional<int> CmeNumber(const std::string& line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::size_t at = colon + 1;
    while (at < line.size() && line[at] == ' ') ++at;
    int value = 0;
    std::size_t digits = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9' && digits < 6) {
        value = value * 10 + (line[at++] - '0');
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
}

CallAttempt Failed(CallOutcome outcome, std::string text, const std::optional<AtReply>& reply) {
    CallAttempt attempt;
    attempt.Outcome = outcome;
    attempt.FailureText = std::move(text);
    if (reply) attempt.ModemReply = reply->Line;
    return attempt;
}

// The escape between its guard times; true when the modem said OK to it.
bool Escape(const ModemLine& line, const DialSettings& settings) {
    std::this_thread::sleep_for(settings.GuardTime + milliseconds(100));
    line.Note("+++");
    line.Send("+++");
    const Answer escaped = AwaitResult(line, Clock::now() + settings.GuardTime * 2 + kWakeLimit);
    if (escaped.Reply) line.Note(escaped.Reply->Line);
    return IsOk(escaped);
}

// DTR off and on again; false, with nothing done, when the device has no DTR line.
bool DropDtr(const ModemLine& line) {
    if (!line.SetDtr || !line.SetDtr(false)) return false;
    line.Note("сброс DTR");
    std::this_thread::sleep_for(kDtrDropHold);
    line.SetDtr(true);
    // What the modem says of the drop is no answer to the AT that follows.
    const std::string said = line.Receive(kAfterDropMs);
    if (const auto reply = FindFinalResult(said)) line.Note(reply->Line);
    return true;
}

}  // namespace

CallAttempt PlaceCall(const ModemLine& line, const DialSettings& settings) {
    const std::string abandoned = "Звонок прерван.";
    bool gaveUp = false;
    if (!Wakes(line, gaveUp)) {
        if (gaveUp) return Failed(CallOutcome::Abandoned, abandoned, std::nullopt);
        return Failed(CallOutcome::ModemSilent,
                      "Модем не отвечает на команду AT: проверьте питание модема, кабель и имя "
                      "порта.",
                      std::nullopt);
    }
    if (!settings.InitString.empty()) {
        const std::string init = WithAt(settings.InitString);
        const Answer answer = Command(line, init, kCommandLimit);
        if (answer.Abandoned) return Failed(CallOutcome::Abandoned, abandoned, std::nullopt);
        if (!IsOk(answer)) {
            return Failed(CallOutcome::InitRefused,
                          "Модем не принял строку инициализации «" + init + "». " +
                              (answer.Reply ? AtResultText(*answer.Reply) : "Ответа нет."),
                          answer.Reply);
        }
    }
    const Answer dialled = Command(line, "ATD" + settings.Number, settings.ConnectLimit);
    if (dialled.Reply) {
        CallAttempt attempt;
        attempt.Outcome = OutcomeOf(dialled.Reply->Result);
        attempt.ModemReply = dialled.Reply->Line;
        if (attempt.Outcome == CallOutcome::CmeError)
            attempt.CmeError = CmeNumber(attempt.ModemReply);
        if (attempt.Outcome != CallOutcome::Connected)
            attempt.FailureText = AtResultText(*dialled.Reply);
        return attempt;
    }
    // Any byte stops a dialling modem; ATH then makes sure no call comes up after all.
    line.Note("отмена набора");
    line.Send("\r");
    ModemLine patient = line;
    patient.KeepWaiting = nullptr;
    AwaitResult(patient, Clock::now() + kAbortLimit);
    Command(patient, "ATH", kAbortLimit);
    if (dialled.Abandoned) return Failed(CallOutcome::Abandoned, abandoned, std::nullopt);
    return Failed(
        CallOutcome::NoConnectInTime,
        "Нет соединения за " + SecondsText(settings.ConnectLimit) + ": модем не сообщил CONNECT.",
        std::nullopt);
}

bool EndCall(const ModemLine& line, const DialSettings& settings, bool inCommandMode) {
    if (!inCommandMode && settings.HangUp == HangUpMethod::Dtr && DropDtr(line)) {
        // With &D2 the drop itself hangs up; AT shows the modem is back in command mode.
        bool ignored = false;
        return Wakes(line, ignored);
    }
    if (!inCommandMode) Escape(line, settings);
    return IsOk(Command(line, "ATH", kCommandLimit));
}

}  // namespace trv4
