#include "reading/ReadingRunner.h"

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
constexpr std::uint32_t kWakeUpStep = 1;
constexpr std::uint32_t kSignOnStep = 2;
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

ReadingRunner::ReadingRunner(ReadingObserver& observer, ReadingControls& controls,
                             ReadingContext& context)
    : observer_(observer), controls_(controls), context_(context) {}

bool HoldsPortBetweenReadings(const std::string& portName) {
    return IsNetworkPortName(portName);
}

bool HoldsPortBetweenReadings(const std::string& portName, const DialSettings& dial) {
    return dial.Dials() || HoldsPortBetweenReadings(portName);
}

void ReadingRunner::OpenPort() {
    MeterExchange& exchange = context_.Exchange;
    const std::string name = controls_.PortNameText();
    std::unique_ptr<SerialPort>& held = context_.Port;
    // A call whose carrier is gone is no connection to go on with, even where the receive
    // thread has not read since.
    if (context_.HoldPort && held && held->Connected() && !held->DeviceGone() &&
        !held->CarrierLost() && held->PortName == name &&
        held->Dial.Number == context_.Dial.Number) {
        // Still open from the reading before: the same connection, the allowance it measured.
        held->LogWindow = controls_.ExchangeLog();
        exchange.Step = 0;
        return;
    }
    if (held) held->HangUp();
    context_.Port = std::make_unique<SerialPort>(exchange.Received);
    auto& port = *context_.Port;
    port.PortName = name;
    port.Line.BaudRate = kReadingBaudRate;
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
    port.LogWindow = controls_.ExchangeLog();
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

void ReadingRunner::ReleasePort() {
    if (context_.Port) context_.Port->HangUp();
    context_.Port.reset();
}

void ReadingRunner::SetPanel(int panel, const std::string& text) {
    if (panel == 2) stateText_ = text;
    observer_.PanelText(panel, text);
}

ExchangeResult ReadingRunner::RunSteps(std::uint32_t first, std::uint32_t last,
                                       std::int32_t tries) {
    MeterExchange& exchange = context_.Exchange;
    const ExchangeResult result = exchange.Run(first, last, context_.Port.get(), tries);
    // A run that fails stops on the step it could not get through; a failed sign-on has
    // started over with the wake-up, which never fails by itself.
    if (result == ExchangeResult::Ok)
        judgedStep_ = last;
    else
        judgedStep_ =
            exchange.Step == kWakeUpStep && last > kWakeUpStep ? kSignOnStep : exchange.Step;
    return result;
}

std::optional<std::string> ReadingRunner::AskAccessCode() {
    if (!context_.CodeWithheld.empty()) {
        codeWithheld_ = true;
        return std::nullopt;
    }
    if (context_.ListedAccessCode) return context_.ListedAccessCode;
    return observer_.AccessCodeAsked();
}

ReadingEnd ReadingRunner::RunFrame(const FrameTexts& texts, const FrameHooks& hooks) {
    observer_.ReadActionShown(ReadAction::Stop);
    ClearListing(observer_, context_.Result);
    SetPanel(2, texts.busy);
    judgedStep_.reset();
    codeWithheld_ = false;

    std::exception_ptr failure;
    bool portNotOpened = false;
    bool tooManyRecords = false;
    bool stepFailed = false;  // a reading failure, raised on what a step brought or did not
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
    } catch (const ReadingFailure&) {
        failure = std::current_exception();
        stepFailed = true;
    } catch (...) {
        failure = std::current_exception();
    }
    const std::optional<std::uint32_t> failedStep =
        stepFailed ? judgedStep_ : std::optional<std::uint32_t>();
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
    const bool callFailed = portNotOpened && context_.Port && context_.Port->OpenError() &&
                            context_.Port->OpenError()->Kind == PortOpenErrorKind::CallFailed;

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
        FinishRead(observer_, controls_, context_);
        SetPanel(2, stopRequested ? texts.stopped : texts.completed);
        if (hooks.afterFinish) hooks.afterFinish();
        if (closeFailure) std::rethrow_exception(closeFailure);
    } catch (...) {
        failure = std::current_exception();
        portNotOpened = false;
        tooManyRecords = false;
        stepFailed = false;
    }

    ReadingEnd end;
    if (!failure) {
        end.kind = stopRequested ? ReadingEndKind::Stopped : ReadingEndKind::Completed;
        const std::optional<std::string> missing =
            !stopRequested && hooks.incomplete ? hooks.incomplete() : std::nullopt;
        if (missing) {
            observer_.Warning(*missing);
            end.kind = ReadingEndKind::Incomplete;
            end.text = *missing;
        }
        end.statusText = stateText_;
        return end;
    }
    std::string text = FailureText(failure);
    // The meter did not fall silent: the call carrying it was lost.
    const bool carrierLost = !portNotOpened && context_.Port && context_.Port->CarrierLost();
    if (carrierLost) text += " Связь через модем прервана: нет несущей (NO CARRIER).";
    SetPanel(2, texts.failed);
    if (hooks.onFailure) hooks.onFailure(text);
    end.statusText = stateText_;
    // A code the connection may not have: the failure says why none was given.
    end.text = codeWithheld_ ? context_.CodeWithheld : text;
    if (stopRequested) {
        end.kind = ReadingEndKind::Stopped;
        return end;
    }
    observer_.Failure(end.text);
    if (portNotOpened) {
        end.kind = callFailed ? ReadingEndKind::CallFailed : ReadingEndKind::PortNotOpened;
    } else if (tooManyRecords) {
        end.kind = ReadingEndKind::TooManyRecords;
    } else if (carrierLost) {
        end.kind = ReadingEndKind::CarrierLost;
    } else {
        end.kind = ReadingEndKind::Failed;
        if (stepFailed) end.failedStep = failedStep;
    }
    return end;
}

void ReadingRunner::OpenSession() {
    bool codeTyped = false;
    SerialPort* port = context_.Port.get();
    MeterExchange& exchange = context_.Exchange;
    const auto failed = [&](std::uint32_t first, std::uint32_t last, std::int32_t tries) {
        return RunSteps(first, last, tries) != ExchangeResult::Ok;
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

        const auto entry = AskAccessCode();
        if (!entry || entry->empty()) throw ReadingFailure("Отмена чтения данных!");
        if (!IsValidTypedCode(*entry)) throw ReadingFailure("Неверный код доступа Code1!");
        exchange.AccessCode = *entry;
        codeTyped = true;
    }
}

}  // namespace trv4
