/*
 * Cuts the bytes a modem sent into lines, matches them against known result codes and words a
 * result for the person. Nothing is kept between calls, so a caller gathers bytes and passes the
 * whole buffer again after more arrive. FindFinalResult fits the AT dialog, where a reply comes as
 * lines of text. FindCarrierLoss fits a running call, where the text may turn up in the middle of
 * other bytes. AtResultText takes the reply that FindFinalResult built and quotes its line.
 */
#include "link/modem/AtReply.h"

#include <array>
#include <utility>

namespace trv4 {
namespace {

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

std::optional<AtResult> Classify(std::string_view line) {
    static constexpr std::array<std::pair<std::string_view, AtResult>, 7> kVerbose = {{
        {"OK", AtResult::Ok},
        {"NO CARRIER", AtResult::NoCarrier},
        {"ERROR", AtResult::Error},
        {"NO DIALTONE", AtResult::NoDialtone},
        {"NO DIAL TONE", AtResult::NoDialtone},
        {"BUSY", AtResult::Busy},
        {"NO ANSWER", AtResult::NoAnswer},
    }};
    // The whole line must match, case included, so an echoed "AT" or a blank line falls through to
    // nullopt.
    for (const auto& [text, result] : kVerbose) {
        if (line == text) return result;
    }
    // "CONNECT", "CONNECT 9600", "CONNECT 9600/RLP"
    if (line == "CONNECT" || line.starts_with("CONNECT ")) return AtResult::Connect;
    // A prefix is enough because a number or text follows the colon. Both families share one
    // result; the detail survives in AtReply::Line.
    if (line.starts_with("+CME ERROR:") || line.starts_with("+CMS ERROR:"))
        return AtResult::CmeError;
    // Numeric codes (ATV0), one or two digits.
    if (line.size() == 1) {
        switch (line[0]) {
            case '0':
                return AtResult::Ok;
            case '1':
                return AtResult::Connect;
            case '3':
                return AtResult::NoCarrier;
            case '4':
                return AtResult::Error;
            case '6':
                return AtResult::NoDialtone;
            case '7':
                return AtResult::Busy;
            case '8':
                return AtResult::NoAnswer;
            default:
                // Another single character, such as '2', is no final result, so the search moves
                // on to the next line.
                return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<AtReply> FindFinalResult(std::string_view bytes) {
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = start;
        while (end < bytes.size() && !IsLineEnd(bytes[end])) ++end;
        if (end == bytes.size()) return std::nullopt;  // the line is not whole yet
        const auto result = Classify(bytes.substr(start, end - start));
        // For "AT\r\r\nOK\r\n" the lines are "AT", two empty ones, then "OK" at 5 to 7, so Length
        // is 8. The LF after that CR is not counted; left in a buffer, it would read as an empty
        // line.
        if (result) return AtReply{*result, std::string(bytes.substr(start, end - start)), end + 1};
        start = end + 1;
    }
    return std::nullopt;
}

std::size_t FindCarrierLoss(std::string_view bytes) {
    constexpr std::string_view kLoss = "NO CARRIER";
    for (std::size_t at = bytes.find(kLoss); at != std::string_view::npos;
         at = bytes.find(kLoss, at + 1)) {
        // A match at position 0 is refused, since nothing shows that a line starts there. A caller
        // that reads in pieces must therefore keep the bytes before the text too: "\r\nNO
        // CARRIER\r" gives 2.
        const bool lineBefore = at > 0 && IsLineEnd(bytes[at - 1]);
        const std::size_t after = at + kLoss.size();
        const bool lineAfter = after < bytes.size() && IsLineEnd(bytes[after]);
        if (lineBefore && lineAfter) return at;
    }
    return std::string_view::npos;
}

std::string AtResultText(const AtReply& reply) {
    const std::string quoted = " (" + reply.Line + ")";
    switch (reply.Result) {
        case AtResult::Busy:
            return "Абонент занят" + quoted + ": повторите звонок позже.";
        case AtResult::NoAnswer:
            return "Нет ответа" + quoted + ": модем счётчика не принял вызов.";
        case AtResult::NoCarrier:
            return "Нет несущей" + quoted +
                   ": соединение для передачи данных не установлено или прервано.";
        case AtResult::NoDialtone:
            return "Нет сети" + quoted + ": модем не зарегистрирован в сети GSM или нет SIM-карты.";
        case AtResult::Error:
            return "Модем отверг команду" + quoted + ".";
        case AtResult::CmeError:
            return "Модем сообщил об ошибке" + quoted +
                   ": проверьте SIM-карту, PIN-код и услугу передачи данных (CSD).";
        // No failure sentence fits these two. OK can still get here, for instance as the reply to
        // a dial command, and takes the general text below.
        case AtResult::Ok:
        case AtResult::Connect:
            break;
    }
    return "Неожиданный ответ модема" + quoted + ".";
}

}  // namespace trv4
