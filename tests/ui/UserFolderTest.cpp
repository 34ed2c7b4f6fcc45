/*
 * Checks that EnterUserFolder makes or reuses the TRV4_Monitor folder under a given home, puts a
 * link to the installed readme in it and makes it the working folder, and that BundledReadme picks
 * the right readme. An empty string from EnterUserFolder means success; other text is the reason
 * for failure. The fixture builds a small tree in a temporary folder and starts each test outside
 * the home, so a changed working folder can only come from the call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/TempFolder.h"
#include "ui/UserFolder.h"

namespace trv4::test {
namespace {

namespace fs = std::filesystem;

// A home folder and an installed readme of the test's own; the working folder is put back.
class UserFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(installed_.parent_path());
        WriteBytes(installed_, "readme\r\n");
        fs::create_directory(home_);
        fs::create_directory(elsewhere_);
        fs::current_path(elsewhere_);
    }
    // The working folder belongs to the whole process, so it is put back before root_ is destroyed
    // and before another test starts.
    void TearDown() override { fs::current_path(startFolder_); }

    fs::path Folder() const { return home_ / "TRV4_Monitor"; }

    const fs::path startFolder_ = fs::current_path();
    TempFolder root_{"trv4-home"};
    // The paths below are built from root_, so they must stay declared after it.
    const fs::path home_ = root_.path() / "home";
    const fs::path elsewhere_ = root_.path() / "started-here";
    const fs::path installed_ = root_.path() / "usr" / "share" / "trv4-monitor" / "readme.txt";
};

TEST_F(UserFolderTest, MakesTheFolderWhenMissingAndLinksTheInstalledReadme) {
    EXPECT_EQ(EnterUserFolder(home_, installed_), "");
    EXPECT_EQ(fs::current_path(), Folder());
    EXPECT_TRUE(fs::is_symlink(Folder() / "readme.txt"));
    EXPECT_EQ(ReadBytes("readme.txt"), "readme\r\n");

    // The next start finds everything in place; an update of the text shows through the link.
    WriteBytes(installed_, "readme 2\r\n");
    // Step out again, or the second call could pass without entering the folder.
    fs::current_path(elsewhere_);
    EXPECT_EQ(EnterUserFolder(home_, installed_), "");
    EXPECT_EQ(fs::current_path(), Folder());
    EXPECT_EQ(ReadBytes("readme.txt"), "readme 2\r\n");
}

TEST_F(UserFolderTest, KeepsAReadmeOfTheUsersOwnButReplacesALinkWhoseFileHasGone) {
    fs::create_directory(Folder());
    WriteBytes(Folder() / "readme.txt", "mine");
    EXPECT_EQ(EnterUserFolder(home_, installed_), "");
    EXPECT_EQ(ReadBytes(Folder() / "readme.txt"), "mine");

    fs::remove(Folder() / "readme.txt");
    // Nothing is created under "opt", so this link dangles: the name is taken, yet following it
    // finds no file.
    fs::create_symlink(root_.path() / "opt" / "readme.txt", Folder() / "readme.txt");
    EXPECT_EQ(EnterUserFolder(home_, installed_), "");
    EXPECT_EQ(ReadBytes(Folder() / "readme.txt"), "readme\r\n");
}

TEST_F(UserFolderTest, WithoutAnInstalledReadmeTheFolderIsStillUsed) {
    EXPECT_EQ(EnterUserFolder(home_, root_.path() / "nowhere" / "readme.txt"), "");
    EXPECT_EQ(fs::current_path(), Folder());
    // symlink_status looks at the name itself; a plain exists() would follow a dangling link and
    // overlook it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Folder() / "readme.txt")));
}

TEST_F(UserFolderTest, AFolderThatCannotBeUsedIsReportedAndTheStartFolderKept) {
    const struct {
        const char* what;
        std::function<void(const fs::path& home)> prepare;
        fs::path home;
        std::string reason;
    } cases[] = {
        {"a file in the way", [](const fs::path& home) { WriteBytes(home / "TRV4_Monitor", ""); },
         home_, "Не удалось создать папку \"" + Folder().string() + "\""},
        {"no home folder", [](const fs::path&) {}, root_.path() / "gone",
         "Не найдена домашняя папка \"" + (root_.path() / "gone").string() + "\""},
        {"no home at all", [](const fs::path&) {}, fs::path(), "Не найдена домашняя папка"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare(c.home);
        const std::string error = EnterUserFolder(c.home, installed_);
        // Only the start is compared, because further detail may follow the reason.
        EXPECT_EQ(error.substr(0, c.reason.size()), c.reason) << error;
        EXPECT_EQ(fs::current_path(), elsewhere_);
    }
}

TEST(BundledReadme, PrefersTheInstalledTextToTheOneBesideABuild) {
    TempFolder root("trv4-prefix");
    const fs::path bin = root.path() / "bin";
    const fs::path shared = root.path() / "share" / "trv4-monitor" / "readme.txt";
    fs::create_directories(bin);
    EXPECT_EQ(BundledReadme(bin), fs::path());
    WriteBytes(bin / "readme.txt", "build");
    EXPECT_EQ(BundledReadme(bin), bin / "readme.txt");
    fs::create_directories(shared.parent_path());
    WriteBytes(shared, "installed");
    // The build's own copy still exists here, so this shows preference and not just a fallback.
    EXPECT_EQ(BundledReadme(bin), shared);
}

}  // namespace
}  // namespace trv4::test
