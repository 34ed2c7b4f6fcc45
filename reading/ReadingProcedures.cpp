#include "reading/ReadingProcedures.h"

#include <exception>

#include "link/net/PortAddress.h"
#include "ports/RecentAddresses.h"
#include "protocol/Cp1251.h"
#include "protocol/MeterExchange.h"
#include "protocol/Settings.h"
#include "reading/FinishRead.h"
#include "reading/PortOpenFailure.h"
#include "reading/PortReplyAllowance.h"
#include "reading/ReadingFailure.h"
#include "reading/ShownResult.h"
#include "records/IntegerText.h"

namespace trv4 {
namespace {

constexpr std::uint32_t kReadingBaudRate = 19200;
constexpr std::int32_t kReadingIntervalTimeout = 100;
// A pause inside a frame that still ends the read: below the 500 ms of an ACK's reply time-out,
// so that the block is handed over before the engine would ask again.
constexpr std::int32_t kUnfinishedReplyTimeout = 300;

std::string FailureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Неизвестная ошибка.";
    }
}

bool IsValidTypedCode(const std::string& entry) {
    return Utf8Length(entry) == 5 && ParseInt32(entry).has_value();
}

}  // namespace

ReadingProcedures::ReadingProcedures(ReaderWindow& window, ReadingContext& context)
    : window_(window), context_(context) {}

bool HoldsPortBetweenReadings(const std::string& portName) {
    return IsNetworkPortName(portName);
}

bool HoldsPortBetweenReadings(const std::string& portName, const DialSettings& dial) {
    return dial.Dials() || HoldsPortBetweenReadings(portName);
}

void ReadingProcedures::OpenPort() {
    MeterExchange& exchange = context_.Exchange;
    const std::string name = window_.PortNameText();
    std::unique_ptr<SerialPort>& held = context_.Port;
    // A call whose carrier is gone is no connection to go on with, even where the receive
    // thread has not read since.
    if (context_.HoldPort && held && held->Connected() && !held->DeviceGone() &&
        !held->CarrierLost() && held->PortName == name &&
        held->Dial.Number == context_.Dial.Number) {
        // Still open from the reading before: the same connection, the allowance it measured.
        held->LogWindow = window_.LogWindow();
        exchange.Step = 0;
        return;
    }
    context_.Port = std::make_unique<SerialPort>(exchange.Received);
    auto& port = *context_.Port;
    port.PortName = name;
    port.BaudRate = kReadingBaudRate;
    port.ReadIntervalTimeout = kReadingIntervalTimeout;
    const ReplyEndRule replyEnd = ReplyEndSetting();
    port.ReplyEnd = PortReplyEnd(replyEnd);
    port.UnfinishedReply = PortUnfinishedReply(replyEnd);
    port.UnfinishedReplyTimeout = kUnfinishedReplyTimeout;
    // Connecting to a server can take seconds: the window stays alive and Stop gives it up.
    port.KeepOpening = [&exchange] {
        if (exchange.PumpMessagesDuringWait && exchange.ProcessMessagesHook)
            exchange.ProcessMessagesHook();
        return !exchange.StopRequested.load();
    };
    port.Dial = context_.Dial;
    port.AcceptedSocket = context_.AcceptedSocket;
    port.Waits = context_.Waits;
    // The call's notes come before its first exchange, in the log's code page.
    port.LogWindow = window_.LogWindow();
    port.DialNote = [&port](const std::string& text) {
        if (LogSink* sink = port.LogWindow.load())
            sink->PostLogLine(port.PortName + " --- " + Utf8ToCp1251(text));
    };
    port.CallEnded = [&calls = context_.Calls](const CallRecord& call) { calls.push_back(call); };
    port.Open();
    exchange.Step = 0;
    exchange.Allowance =
        context_.AcceptedSocket
            ? AcceptedConnectionReplyAllowance(context_.ReplyAllowanceMs)
            : PortReplyAllowance(port.PortName, context_.ReplyAllowanceMs, port.Dial.Dials());
    if (port.Connected() && IsNetworkPortName(port.PortName) &&
        !context_.RecentAddressesFile.empty()) {
        std::string ignored;  // a list that cannot be kept is no reason to stop the reading
        RememberRecentAddress(context_.RecentAddressesFile, port.PortName, ignored);
    }
}

void ReadingProcedures::ReleasePort() {
    context_.Port.reset();
}

ReadingOutcome ReadingProcedures::RunFrame(const FrameTexts& texts, const FrameHooks& hooks) {
    window_.SetReadAction(ReadAction::Stop);
    ClearListing(window_, context_.Result);
    window_.SetPanelText(2, texts.busy);

    std::exception_ptr failure;
    bool portNotOpened = false;
    bool tooManyRecords = false;
    try {
        OpenPort();
        if (hooks.prepare) hooks.prepare();
        OpenSession();
        if (hooks.read) hooks.read();
    } catch (const PortOpenFailure&) {
        failure = std::current_exception();
        portNotOpened = true;
    } catch (const TooManyRecordsFailure&) {
        failure = std::current_exception();
        tooManyRecords = true;
    } catch (...) {
        failure = std::current_exception();
    }
    const std::atomic<bool>& stopRequested = context_.Exchange.StopRequested;
    // Over a call whose carrier is gone no break reaches the meter.
    const bool lineUp =
        context_.Port && context_.Port->Connected() && !context_.Port->CarrierLost();
    // On a port kept for the next reading, a session the reading left open is ended with the
    // break, so the next one starts from a meter at rest.
    if (lineUp && ((stopRequested && context_.BreakAfterStop) ||
                   (context_.HoldPort && context_.Exchange.SessionOpen))) {
        context_.Exchange.SendBreak(*context_.Port);
    }

    // End block: runs on every path; a failure inside it replaces the reading's own.
    try {
        std::exception_ptr closeFailure;
        if (hooks.closeBefore) {
            try {
                hooks.closeBefore();
            } catch (...) {
                closeFailure = std::current_exception();
            }
        }
        FinishRead(window_, context_);
        window_.SetPanelText(2, stopRequested ? texts.stopped : texts.completed);
        if (hooks.afterFinish) hooks.afterFinish();
        if (closeFailure) std::rethrow_exception(closeFailure);
    } catch (...) {
        failure = std::current_exception();
        portNotOpened = false;
        tooManyRecords = false;
    }

    if (!failure) {
        if (stopRequested) return ReadingOutcome::Stopped;
        const std::optional<std::string> missing =
            hooks.incomplete ? hooks.incomplete() : std::nullopt;
        if (!missing) return ReadingOutcome::Completed;
        window_.ShowWarning(*missing);
        return ReadingOutcome::Incomplete;
    }
    std::string text = FailureText(failure);
    // The meter did not fall silent: the call carrying it was lost.
    if (!portNotOpened && context_.Port && context_.Port->CarrierLost())
        text += " Связь через модем прервана: нет несущей (NO CARRIER).";
    window_.SetPanelText(2, texts.failed);
    if (hooks.onFailure) hooks.onFailure(text);
    if (stopRequested) return ReadingOutcome::Stopped;
    window_.ShowError(text);
    if (portNotOpened) return ReadingOutcome::PortNotOpened;
    return tooManyRecords ? ReadingOutcome::TooManyRecords : ReadingOutcome::Failed;
}

void ReadingProcedures::OpenSession() {
    bool codeTyped = false;
    SerialPort* port = context_.Port.get();
    MeterExchange& exchange = context_.Exchange;
    const auto failed = [&](std::uint32_t first, std::uint32_t last, std::int32_t tries) {
        return exchange.Run(first, last, port, tries) != ExchangeResult::Ok;
    };
    // A port that could not be opened says why, rather than looking like a silent meter.
    if (port != nullptr && !port->Connected() && port->OpenError()) {
        throw PortOpenFailure(PortOpenFailureText(port->PortName, *port->OpenError()));
    }
    while (true) {
        if (failed(1, 2, 5)) throw ReadingFailure("Ошибка установления сеанса связи!");
        if (failed(3, 3, 3)) throw ReadingFailure("Ошибка установления параметров соединения!");
        if (!failed(4, 4, 3)) return;
        if (codeTyped) throw ReadingFailure("Ошибка кода доступа Code1!");

        exchange.AccessCode = context_.DerivedAccessCode;
        if (!failed(4, 4, 3)) return;

        const auto entry = window_.AskAccessCode();
        if (!entry || entry->empty()) throw ReadingFailure("Отмена чтения данных!");
        if (!IsValidTypedCode(*entry)) throw ReadingFailure("Неверный код доступа Code1!");
        exchange.AccessCode = *entry;
        codeTyped = true;
    }
}

}  // namespace trv4
