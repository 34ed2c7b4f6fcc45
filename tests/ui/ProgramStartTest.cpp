/*
 * Runs the built program through the shell, once per start mode, in a temporary tree with its own
 * home and start folders. The exit code, the picture and the folders left behind show whether it
 * chose the right place to work in.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/TempFolder.h"

namespace trv4::test {
namespace {

namespace fs = std::filesystem;

// inUserFolder is the expected result: true for a folder under the home folder, false for the
// folder the program was started in.
struct StartCase {
    const char* name;
    const char* arguments;
    bool inUserFolder;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StartCase.
void PrintTo(const StartCase& c, std::ostream* out) {
    *out << c.name;
}

// The program itself, started as the desktop entry starts it and as a terminal does; it saves
// a picture of its window and quits (TRV4_SCREENSHOT).
class ProgramStartTest : public ::testing::TestWithParam<StartCase> {
protected:
    // The variables are set for this one command and leave the test's own environment alone. A
    // program that hangs is ended after 60 seconds, and timeout then returns a non-zero code,
    // which fails the test.
    int Run(const char* arguments) {
        const std::string command = "cd '" + start_.string() + "' && HOME='" + home_.string() +
                                    "' TRV4_SCREENSHOT='" + picture_.string() +
                                    "' timeout 60 '" TRV4_MONITOR_EXE "' " + arguments;
        return std::system(command.c_str());
    }

    // Must stay the first member: the three paths below are built from it in order of declaration.
    TempFolder root_{"trv4-start"};
    const fs::path home_ = root_.path() / "home";
    const fs::path start_ = root_.path() / "started-here";
    const fs::path picture_ = root_.path() / "window.png";
};

TEST_P(ProgramStartTest, WorksInTheFolderItsStartChooses) {
    const StartCase& c = GetParam();
    fs::create_directory(home_);
    fs::create_directory(start_);
    ASSERT_EQ(Run(c.arguments), 0);
    EXPECT_TRUE(fs::is_regular_file(picture_));

    const fs::path userFolder = home_ / "TRV4_Monitor";
    const fs::path work = c.inUserFolder ? userFolder : start_;
    EXPECT_TRUE(fs::is_directory(work / "TXT"));
    // The two places exclude each other, so the one not chosen must have been left untouched.
    EXPECT_EQ(fs::exists(userFolder), c.inUserFolder);
    EXPECT_EQ(fs::exists(start_ / "TXT"), !c.inUserFolder);
    EXPECT_FALSE(fs::exists(home_ / "TXT"));
    if (c.inUserFolder) {
        // The info window's text, from beside the program.
        EXPECT_EQ(ReadBytes(userFolder / "readme.txt"),
                  ReadBytes(fs::path(TRV4_MONITOR_EXE).parent_path() / "readme.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, ProgramStartTest,
                         ::testing::Values(StartCase{"FromTheMenu", "--user-folder", true},
                                           StartCase{"FromATerminal", "", false}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trv4::test
