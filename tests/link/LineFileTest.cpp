// The files of one entry a line that the port list and the window keep: a folder that cannot be
// made is an error that names it, and nothing is written.

#include <gtest/gtest.h>

#include "common/TempFolder.h"
#include "platform/LineFile.h"

namespace trv4 {
namespace {

TEST(LineFile, AFileWhereItsFolderShouldBeIsAnErrorNamingTheFolder) {
    const test::TempFolder folder{"trv4-lines"};
    const std::filesystem::path blocker = folder.path() / "TRV4_Monitor";
    test::WriteBytes(blocker, "not a folder");
    const std::filesystem::path file = blocker / "recent-addresses";

    std::string error;
    EXPECT_FALSE(WriteLinesAtomically(file, {"tcp://a:1"}, error));
    EXPECT_NE(error.find("cannot create " + blocker.string()), std::string::npos) << error;
    EXPECT_EQ(test::ReadBytes(blocker), "not a folder");
    EXPECT_TRUE(ReadLines(file, 1024).empty());
}

TEST(LineFile, LinesComeBackAsWrittenWithinTheCap) {
    const test::TempFolder folder{"trv4-lines"};
    const std::filesystem::path file = folder.path() / "a" / "b" / "list";
    std::string error;
    ASSERT_TRUE(WriteLinesAtomically(file, {"one", "", "two\tthree"}, error)) << error;
    EXPECT_EQ(test::ReadBytes(file), "one\n\ntwo\tthree\n");
    EXPECT_EQ(ReadLines(file, 1024), (std::vector<std::string>{"one", "", "two\tthree"}));

    // Windows line ends and a last line without one; what lies beyond the cap is not read.
    test::WriteBytes(file, "one\r\ntwo\r\nthree");
    EXPECT_EQ(ReadLines(file, 1024), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(ReadLines(file, 7), (std::vector<std::string>{"one", "tw"}));
}

}  // namespace
}  // namespace trv4
