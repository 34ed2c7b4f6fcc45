/*
 * Checks how port names are ordered for a list and how a typed name becomes the path Windows
 * opens. The ordering is tested twice: once on a mixed list with its exact result, and once pair
 * by pair, because std::sort relies on a consistent comparison. The paths are tested from a table
 * of typed names and expected results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "link/serial/DevicePath.h"
#include "ports/PortList.h"

namespace trv4 {
namespace {

TEST(PortNameLess, SortsAsAPersonCounts) {
    std::vector<std::string> ports = {"COM10", "COM2", "com1",  "COM1",  "COM3",
                                      "COM20", "USB0", "COM02", "CNCA0", "COM100"};
    std::sort(ports.begin(), ports.end(),
              [](const std::string& a, const std::string& b) { return PortNameLess(a, b); });
    // Digits compare as a number, so COM3 comes before COM10. Names equal apart from case or
    // leading zeros still have a fixed order: COM1 before com1, COM02 before COM2.
    EXPECT_EQ(ports, (std::vector<std::string>{"CNCA0", "COM1", "com1", "COM02", "COM2", "COM3",
                                               "COM10", "COM20", "COM100", "USB0"}));
}

TEST(PortNameLess, IsAStrictOrder) {
    const std::vector<std::string> names = {
        "", "COM", "COM1", "COM01", "com1", "COM1a", "COM1b", "COM9", "COM10", "A", "a", "9", "10"};
    for (const auto& a : names) {
        EXPECT_FALSE(PortNameLess(a, a)) << a;
        for (const auto& b : names) {
            if (a != b) {
                // Exactly one of the two directions must hold. Two different names that counted as
                // equal, such as COM1 and COM01, would give false both ways and fail here.
                EXPECT_NE(PortNameLess(a, b), PortNameLess(b, a)) << a << " " << b;
            }
        }
    }
}

struct DevicePathCase {
    const char* typed;
    const char* path;
};

// gtest finds this through the argument's namespace. The quotes make leading and trailing blanks
// visible in a failure message.
void PrintTo(const DevicePathCase& c, std::ostream* os) {
    *os << '"' << c.typed << '"';
}

class WindowsDevicePathTable : public ::testing::TestWithParam<DevicePathCase> {};

TEST_P(WindowsDevicePathTable, PrefixesBareDeviceNamesOnly) {
    EXPECT_EQ(WindowsDevicePath(GetParam().typed), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Names, WindowsDevicePathTable,
                         ::testing::Values(DevicePathCase{"COM1", "\\\\.\\COM1"},
                                           DevicePathCase{"COM12", "\\\\.\\COM12"},
                                           DevicePathCase{"com3", "\\\\.\\com3"},
                                           DevicePathCase{"  COM5 ", "\\\\.\\COM5"},
                                           DevicePathCase{"CNCA0", "\\\\.\\CNCA0"},
                                           DevicePathCase{"\\\\.\\COM12", "\\\\.\\COM12"},
                                           DevicePathCase{"\\\\?\\COM12", "\\\\?\\COM12"},
                                           DevicePathCase{"//./COM7", "//./COM7"},
                                           DevicePathCase{"C:\\temp\\port", "C:\\temp\\port"},
                                           DevicePathCase{"/dev/ttyUSB0", "/dev/ttyUSB0"},
                                           DevicePathCase{"", ""}, DevicePathCase{"   ", ""}));

}  // namespace
}  // namespace trv4
