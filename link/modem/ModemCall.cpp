/*
 * Runs the AT dialog as a series of commands, each sent and then awaited up to a deadline.
 * PlaceCall goes through waking, init string and dialling in that order and stops at the first
 * step that fails. EndCall leaves data mode if needed and then hangs up. Both reach the modem
 * through the ModemLine callbacks, so the same steps work whichever way the bytes are read.
 */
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

}  // namespace

std::optional<std::string> PlaceCall(const ModemLine& line, const DialSettings& settings,
                                     std::string& connectLine) {
    const std::string abandoned = "Звонок прерван.";
    bool awake = false;
    // A reply other than OK uses up a try just as silence does.
    for (int i = 0; i < kWakeTries && !awake; ++i) {
        const Answer answer = Command(line, "AT", kWakeLimit);
        if (answer.Abandoned) return abandoned;
        awake = IsOk(answer);
    }
    if (!awake) {
        return "Модем не отвечает на команду AT: проверьте питание модема, кабель и имя "
               "порта.";
    }
    if (!settings.InitString.empty()) {
        const std::string init = WithAt(settings.InitString);
        const Answer answer = Command(line, init, kCommandLimit);
        if (answer.Abandoned) return abandoned;
        if (!IsOk(answer)) {
            return "Модем не принял строку инициализации «" + init + "». " +
                   (answer.Reply ? AtResultText(*answer.Reply) : "Ответа нет.");
        }
    }
    const Answer dialled = Command(line, "ATD" + settings.Number, settings.ConnectLimit);
    if (dialled.Reply && dialled.Reply->Result == AtResult::Connect) {
        connectLine = dialled.Reply->Line;
        return std::nullopt;
    }
    // A final result means the modem has already stopped dialling, so no cancelling is needed.
    // Past this point there was no reply: time ran out, the wait was abandoned or the send failed.
    if (dialled.Reply) return AtResultText(*dialled.Reply);
    // Any byte stops a dialling modem; ATH then makes sure no call comes up after all.
    line.Note("отмена набора");
    line.Send("\r");
    // After an abandoned wait KeepWaiting would say no again and cut both waits below short, so
    // the copy drops it.
    ModemLine patient = line;
    patient.KeepWaiting = nullptr;
    // Takes in the result of the stopped dialling, so that it is not mistaken for the answer to
    // ATH.
    AwaitResult(patient, Clock::now() + kAbortLimit);
    Command(patient, "ATH", kAbortLimit);
    if (dialled.Abandoned) return abandoned;
    return "Нет соединения за " + SecondsText(settings.ConnectLimit) +
           ": модем не сообщил CONNECT.";
}

bool EndCall(const ModemLine& line, const DialSettings& settings, bool inCommandMode) {
    if (!inCommandMode) {
        // The modem accepts the escape sequence only after silence on the line; the extra 100 ms
        // is a margin over the guard time.
        std::this_thread::sleep_for(settings.GuardTime + milliseconds(100));
        line.Note("+++");
        line.Send("+++");
        // The modem answers after a second guard time, so the limit must outlast it: with a guard
        // time of 1000 ms the wait is 3000 ms. Without an answer ATH is still sent, and its reply
        // alone decides the return value.
        const Answer escaped =
            AwaitResult(line, Clock::now() + settings.GuardTime * 2 + kWakeLimit);
        if (escaped.Reply) line.Note(escaped.Reply->Line);
    }
    return IsOk(Command(line, "ATH", kCommandLimit));
}

}  // namespace trv4
