/*
 * Opens SerialPort on Windows names that lead to no serial port and checks what the failure leaves
 * behind. A missing port is followed from the system's reason through LastError and OpenError to
 * the Russian text shown to the user, and a write to it must fail. An ordinary file, which the
 * system can open, must be turned down as well.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/TempFolder.h"
#include "link/SerialPort.h"
#include "platform/Utf8Path.h"
#include "platform/WindowsText.h"
#include "protocol/ProtocolBuffers.h"
#include "reading/PortOpenFailure.h"

namespace trv4 {
namespace {

// Opening fails with the system's reason, which the port's text takes in as it takes strerror's
// on POSIX (one period after it); a port that cannot be opened starts nothing.
TEST(ComPortOnWindows, PortThatDoesNotExistIsNotConnectedAndSaysWhy) {
    // The short name and the device path must fail alike, and the messages keep the name as it was
    // given.
    for (const char* name : {"COM199", "\\\\.\\COM199"}) {
        ReceiveBuffer portReceived;
        SerialPort port(portReceived);
        port.PortName = name;
        port.Open();
        EXPECT_FALSE(port.Connected()) << name;
        const std::string reason = WindowsErrorReason(ERROR_FILE_NOT_FOUND);
        EXPECT_FALSE(reason.ends_with('.')) << reason;
        EXPECT_EQ(port.LastError(), name + (": " + reason));
        ASSERT_TRUE(port.OpenError()) << name;
        EXPECT_EQ(port.OpenError()->Kind, PortOpenErrorKind::NoDevice);
        EXPECT_EQ(PortOpenFailureText(name, *port.OpenError()),
                  "Не удалось открыть порт " + (name + (": " + reason)) +
                      ". Такого устройства нет: проверьте, подключён ли адаптер и верно ли "
                      "указано имя порта.");
        const std::uint8_t request[] = {'/', '?', '!', '\r', '\n'};
        EXPECT_FALSE(port.Write(request, 5));
    }
}

TEST(ComPortOnWindows, PlainFileIsNotTakenForAPort) {
    test::TempFolder temp;
    const auto file = temp.path() / "not a port";
    // The temporary stream closes at the end of this statement, so the file is written and no
    // longer held when the port tries it.
    std::ofstream(file) << "x";
    ReceiveBuffer portReceived;
    SerialPort port(portReceived);
    port.PortName = Utf8FromPath(file);
    port.Open();
    EXPECT_FALSE(port.Connected());
    EXPECT_NE(port.LastError().find("not a serial device"), std::string::npos) << port.LastError();
}

}  // namespace
}  // namespace trv4
