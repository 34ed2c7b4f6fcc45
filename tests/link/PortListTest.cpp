/*
 * Lays out a device folder and a sysfs tree in a temporary folder and checks which ports
 * FindSerialPorts makes of them, in what order and with what text to show. The fixture's helpers
 * write below the two folders named in roots_, so a test first puts its files and links there and
 * then searches, adding extra names as a list separated by colons. Plain files play the device
 * nodes. The last test asks for the real system's ports instead, so it looks just for the two
 * names it put into the environment itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/TempFolder.h"
#include "ports/PortListPosix.h"

namespace trv4 {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::vector<PortEntry>& entries) {
    std::vector<std::string> names;
    for (const PortEntry& entry : entries) names.push_back(entry.name);
    return names;
}

class PortListTest : public ::testing::Test {
protected:
    // The two folders are named but not created. The helpers make them on demand, so a test that
    // calls none of them searches folders that do not exist.
    void SetUp() override {
        roots_.dev = (root_.path() / "dev").string();
        roots_.sysClassTty = (root_.path() / "sys").string();
    }

    void Device(const std::string& name) {
        const fs::path path = fs::path(roots_.dev) / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "";
    }
    // A ttyS entry in sysfs: with or without a device behind it, and its uart type.
    void Uart(const std::string& name, bool device, const char* type) {
        // A null type leaves the type file out, which is not the same as a type of 0.
        const fs::path folder = fs::path(roots_.sysClassTty) / name;
        fs::create_directories(folder);
        if (device) fs::create_directory(folder / "device");
        if (type != nullptr) std::ofstream(folder / "type") << type << "\n";
    }
    // A stable name in serial/by-id, a link to a device as udev makes it.
    void StableName(const std::string& name, const std::string& target) {
        // The target is stored as given and need not exist. A relative one counts from the link's
        // own folder: ../../ttyUSB0 leads from dev/serial/by-id to dev/ttyUSB0.
        const fs::path link = fs::path(roots_.dev) / "serial" / "by-id" / name;
        fs::create_directories(link.parent_path());
        fs::create_symlink(target, link);
    }
    std::string Dev(const std::string& name) const {
        return (fs::path(roots_.dev) / name).string();
    }

    test::TempFolder root_{"trv4-ports"};
    PortRoots roots_;
};

TEST_F(PortListTest, ListsHardwareUartsAdaptersAndStableNamesSortedAsText) {
    for (const char* name : {"ttyS0", "ttyS1", "ttyS2", "ttyS3", "ttyUSB0", "ttyACM1", "ttyAMA0",
                             "tty0", "ttyUSBx", "console"}) {
        Device(name);
    }
    StableName("usb-FTDI_FT232R-if00-port0", "../../ttyUSB0");
    Uart("ttyS0", true, "4");   // 16550A
    Uart("ttyS1", true, "0");   // nothing at that address
    Uart("ttyS2", false, "4");  // no device behind it
    // Still listed: a missing type file does not rule a port out, as a type of 0 or a missing
    // device does.
    Uart("ttyS3", true, nullptr);

    // The empty piece between the two colons is dropped, and ttyUSB0, already found in the device
    // folder, is not listed twice.
    const std::vector<PortEntry> ports =
        FindSerialPorts(roots_, "COM2:COM10::com1:" + Dev("ttyUSB0"));
    // Text order without regard to case: com1 comes before COM10, which begins with it, and COM10
    // before COM2 because 1 sorts before 2.
    EXPECT_EQ(Names(ports),
              (std::vector<std::string>{Dev("serial/by-id/usb-FTDI_FT232R-if00-port0"),
                                        Dev("ttyACM1"), Dev("ttyS0"), Dev("ttyS3"), Dev("ttyUSB0"),
                                        "com1", "COM10", "COM2"}));
}

TEST_F(PortListTest, StableNamesShowTheDeviceTheyPointToAndOpenByTheirOwnPath) {
    Device("ttyUSB0");
    Device("ttyACM0");
    StableName("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
    StableName("usb-Prolific-if00", Dev("ttyACM0"));          // an absolute link
    StableName("usb-unplugged-if00-port0", "../../ttyUSB7");  // its device has gone
    Device("serial/by-id/usb-plain-file");                    // no link: nothing more to tell

    // Each expected entry pairs the path to open with the text to show. A link's text adds the
    // last part of its target, whether the link is relative or absolute; the plain file shows its
    // path alone, and the link whose device has gone is left out.
    const std::string ftdi = Dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    const std::string prolific = Dev("serial/by-id/usb-Prolific-if00");
    const std::string plain = Dev("serial/by-id/usb-plain-file");
    // Named again in the extra ports: listed once, with the device it points to.
    EXPECT_EQ(FindSerialPorts(roots_, ftdi), (std::vector<PortEntry>{
                                                 {ftdi, ftdi + " → ttyUSB0"},
                                                 {plain, plain},
                                                 {prolific, prolific + " → ttyACM0"},
                                                 {Dev("ttyACM0"), Dev("ttyACM0")},
                                                 {Dev("ttyUSB0"), Dev("ttyUSB0")},
                                             }));
}

TEST_F(PortListTest, MissingFoldersGiveOnlyTheExtraNames) {
    EXPECT_TRUE(FindSerialPorts(roots_, "").empty());
    // The extra name is taken as given, although it lies outside the device folder searched here.
    EXPECT_EQ(FindSerialPorts(roots_, "/dev/pts/7"),
              (std::vector<PortEntry>{{"/dev/pts/7", "/dev/pts/7"}}));
}

TEST(SystemSerialPorts, TakesExtraNamesFromTheEnvironment) {
    ASSERT_EQ(setenv("TRV4_EXTRA_PORTS", "/tmp/trv4-sim-b:/tmp/trv4-sim-a", 1), 0);
    const std::vector<std::string> ports = SystemSerialPorts();
    // Unset before the checks, because a failing ASSERT leaves the test at once and the variable
    // would stay for the tests that follow.
    unsetenv("TRV4_EXTRA_PORTS");
    const auto a = std::find(ports.begin(), ports.end(), "/tmp/trv4-sim-a");
    ASSERT_NE(a, ports.end());
    // The names were given as b, then a, and must come out sorted and side by side. This check
    // keeps the next line from reading past the end.
    ASSERT_NE(a + 1, ports.end());
    EXPECT_EQ(*(a + 1), "/tmp/trv4-sim-b");
}

}  // namespace
}  // namespace trv4
