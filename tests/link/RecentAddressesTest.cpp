// The file of recent network addresses: bounded, newest first, tolerant of whatever it holds.

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/TempFolder.h"
#include "ports/RecentAddresses.h"

namespace trv4 {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;
using Names = std::vector<std::string>;

class RecentAddressesTest : public ::testing::Test {
protected:
    // For names that must be accepted; a failure is reported here with its text. Tests that expect
    // a refusal call RememberRecentAddress themselves.
    bool Remember(const std::string& name) {
        std::string error;
        const bool ok = RememberRecentAddress(file, name, error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    TempFolder folder{"trv4-recent"};
    // Declared after folder, whose path it uses. The TRV4_Monitor folder is not made here, so the
    // first Remember has to create it.
    std::filesystem::path file = folder.path() / "TRV4_Monitor" / "recent-addresses";
};

TEST_F(RecentAddressesTest, NewestFirstWithoutRepeatsUpToTheLimit) {
    EXPECT_EQ(LoadRecentAddresses(file), Names{});  // no file yet (nor its folder)
    Remember("tcp://10.0.0.1:4001");
    Remember("rfc2217://[::1]:2217");
    // A name that is already listed moves to the front instead of being added again.
    Remember("tcp://10.0.0.1:4001");
    EXPECT_EQ(LoadRecentAddresses(file), (Names{"tcp://10.0.0.1:4001", "rfc2217://[::1]:2217"}));
    EXPECT_EQ(ReadBytes(file), "tcp://10.0.0.1:4001\nrfc2217://[::1]:2217\n");

    // With the two from above this makes 12 different names. The eight newest, meter10 down to
    // meter3, stay, and the older ones drop off the end.
    for (int k = 1; k <= 10; ++k) Remember("tcp://meter" + std::to_string(k) + ":4001");
    const Names names = LoadRecentAddresses(file);
    ASSERT_EQ(names.size(), kRecentAddressLimit);
    EXPECT_EQ(names.front(), "tcp://meter10:4001");
    EXPECT_EQ(names.back(), "tcp://meter3:4001");
    // Only the file itself is left: the new list went in under a temporary name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(RecentAddressesTest, WhatIsNoNetworkAddressIsPassedOver) {
    std::filesystem::create_directories(file.parent_path());
    WriteBytes(file,
               std::string("tcp://a:1\r\n/dev/ttyUSB0\n\ntcp://b:99999\ngarbage\xFF\x00zz\n") +
                   "tcp://a:1\nrfc2217://c:2\n" + std::string(100000, 'x'));
    EXPECT_EQ(LoadRecentAddresses(file), (Names{"tcp://a:1", "rfc2217://c:2"}));

    Remember("tcp://d:3");
    // Remembering writes the list anew from what was loaded, so the lines that were passed over
    // are gone from the file as well.
    EXPECT_EQ(ReadBytes(file), "tcp://d:3\ntcp://a:1\nrfc2217://c:2\n");

    std::string error;
    EXPECT_FALSE(RememberRecentAddress(file, "/dev/ttyS0", error));
    EXPECT_FALSE(error.empty());
}

TEST_F(RecentAddressesTest, AFolderInTheWayIsAnErrorNotACrash) {
    std::filesystem::create_directories(file);  // a folder where the file should be
    EXPECT_EQ(LoadRecentAddresses(file), Names{});
    std::string error;
    EXPECT_FALSE(RememberRecentAddress(file, "tcp://a:1", error));
    // Loading treats the folder like a missing file, but a failed save has to say which path it
    // could not write.
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
}

TEST(UserConfigFolder, FollowsXdgConfigHomeThenHome) {
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const char* oldHome = std::getenv("HOME");
    // Copied, because setenv may invalidate what getenv returned. After this the two pointers are
    // compared with null and no longer read.
    const std::string keptConfig = oldConfig ? oldConfig : "";
    const std::string keptHome = oldHome ? oldHome : "";

    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    ::setenv("HOME", "/home/eng", 1);
    EXPECT_EQ(DefaultRecentAddressesFile(), "/cfg/TRV4_Monitor/recent-addresses");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);  // ignored, as the XDG rules say
    EXPECT_EQ(UserConfigFolder(), "/home/eng/.config/TRV4_Monitor");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    // With neither variable there is no place for the file, and the empty result says so.
    EXPECT_EQ(DefaultRecentAddressesFile(), "");

    // A variable that was not set before is removed again rather than left empty. The checks above
    // are EXPECTs, so a failing one does not skip this.
    oldConfig ? ::setenv("XDG_CONFIG_HOME", keptConfig.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    oldHome ? ::setenv("HOME", keptHome.c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
}  // namespace trv4
