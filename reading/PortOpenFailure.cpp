/*
 * Builds the user's message for a port that did not open, from the port name, the system's reason
 * and advice chosen by the error kind. A busy port COM3 with reason R gives the opening words,
 * "COM3: R." and then the advice to close the other program.
 */
#include "reading/PortOpenFailure.h"

namespace trv4 {
namespace {

// Serial devices belong to this group on Debian and most other systems.
constexpr const char* kUsualSerialGroup = "dialout";

// Gives an empty string for kinds with no advice, which the caller takes as nothing to append.
// CallFailed ends here only for completeness, since PortOpenFailureText returns before asking.
std::string Advice(const PortOpenError& error) {
    switch (error.Kind) {
        case PortOpenErrorKind::NoPermission: {
            const std::string group = error.Group.empty() ? kUsualSerialGroup : error.Group;
            return "Нет прав на это устройство: пользователь должен входить в группу " + group +
                   ", которой оно принадлежит. Добавьте его в эту группу (sudo usermod -aG " +
                   group + " ИМЯ_ПОЛЬЗОВАТЕЛЯ) и войдите в систему заново.";
        }
        case PortOpenErrorKind::Busy:
            return "Порт занят другой программой: закройте её и повторите чтение.";
        case PortOpenErrorKind::NoDevice:
            return "Такого устройства нет: проверьте, подключён ли адаптер и верно ли указано "
                   "имя порта.";
        case PortOpenErrorKind::NotSerialDevice:
            return "Это не последовательный порт: укажите другое имя порта.";
        case PortOpenErrorKind::CallFailed:
        case PortOpenErrorKind::Other:
            break;
    }
    return {};
}

}  // namespace

std::string PortOpenFailureText(const std::string& port, const PortOpenError& error) {
    // The port opened; the call through its modem did not come about.
    if (error.Kind == PortOpenErrorKind::CallFailed)
        return "Нет связи со счётчиком через модем на порту " + port + ". " + error.Reason;
    std::string text = "Не удалось открыть порт " + port;
    // Without a reason the colon is left out too, and the full stop follows the port name
    // directly.
    if (!error.Reason.empty()) text += ": " + error.Reason;
    text += ".";
    const std::string advice = Advice(error);
    if (!advice.empty()) text += " " + advice;
    return text;
}

}  // namespace trv4
