/*
 * Opens SerialPort on Windows with names that give no usable port, and checks that it stays
 * unconnected and leaves a readable reason in LastError.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/TempFolder.h"
#include "link/ProtocolBuffers.h"
#include "link/SerialPort.h"
#include "link/WindowsText.h"
#include "output/Utf8Path.h"

namespace trv4 {
namespace {

// Opening fails with the system's reason; a port that cannot be opened starts nothing.
TEST(ComPortOnWindows, PortThatDoesNotExistIsNotConnectedAndSaysWhy) {
    for (const char* name : {"COM199", "\\\\.\\COM199"}) {
        ReceiveBuffer portReceived;
        SerialPort port(portReceived);
        port.PortName = name;
        port.Open();
        EXPECT_FALSE(port.Connected()) << name;
        EXPECT_NE(port.LastError().find(WindowsErrorText(ERROR_FILE_NOT_FOUND)), std::string::npos)
            << port.LastError();
        const std::uint8_t request[] = {'/', '?', '!', '\r', '\n'};
        EXPECT_FALSE(port.Write(request, 5));
    }
}

TEST(ComPortOnWindows, PlainFileIsNotTakenForAPort) {
    test::TempFolder temp;
    const auto file = temp.path() / "not a port";
    std::ofstream(file) << "x";
    ReceiveBuffer portReceived;
    SerialPort port(portReceived);
    port.PortName = Utf8FromPath(file);
    port.Open();
    EXPECT_FALSE(port.Connected());
    // The file exists, so the lookup cannot be what fails; the refusal has to come from what kind
    // of object was opened.
    EXPECT_NE(port.LastError().find("not a serial device"), std::string::npos) << port.LastError();
}

}  // namespace
}  // namespace trv4
