#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "poll/PollFixture.h"

namespace trv4::test {
namespace {

namespace fs = std::filesystem;

// trv4-poll on the list at path: its exit status, ended within a few seconds whatever the file.
struct PollOfFile {
    int status;
    std::string out;
    std::string err;
};

PollOfFile PollFile(const fs::path& path) {
    ChildProcess poll(kTrv4Poll, {"--quiet", path.string()});
    const int status = poll.Wait(std::chrono::seconds(10));
    return {status, poll.Out(), poll.Err()};
}

void WriteFile(const fs::path& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// A list with an access code is taken only where its owner alone may change it or put another
// in its place; only a regular file (or a link to one) of at most 16 MB is taken at all, and
// anything else is refused at once, before a meter is read.
TEST_F(PollTest, OnlyAPrivateRegularFileIsTakenAsTheList) {
    sim::SimMeter& meter = AddMeter(SmallMeter());
    const std::string list =
        "store = \"readings.sqlite\"\n" +
        MeterTable(7, meter.DevicePath(), "read = [\"current\"]\naccess_code = \"12345\"");
    const fs::path& top = dir.path();
    const fs::path open = top / "open";      // others may write to it
    const fs::path sticky = top / "sticky";  // so they may, but only to their own entries
    for (const auto& [folder, mode] : {std::pair{open, 0777}, std::pair{sticky, 01777}}) {
        fs::create_directory(folder);
        ::chmod(folder.c_str(), static_cast<mode_t>(mode));
    }
    WriteFile(top / "good.toml", list, 0600);
    WriteFile(top / "group-writable.toml", list, 0620);
    WriteFile(top / "other-writable.toml", list, 0602);
    WriteFile(open / "meters.toml", list, 0600);
    WriteFile(sticky / "meters.toml", list, 0600);
    // Valid to the end: only its size is wrong.
    WriteFile(top / "big.toml", list + std::string(17 * 1024 * 1024, '\n'), 0600);
    ASSERT_EQ(::mkfifo((top / "fifo.toml").c_str(), 0600), 0);
    fs::create_symlink("good.toml", top / "link.toml");
    fs::create_symlink("../good.toml", open / "link.toml");
    fs::create_symlink("open/meters.toml", top / "link-into-open.toml");

    const std::string openFolder = "(the folder " + open.string() + " (mode 0777), no sticky bit)";
    const struct {
        fs::path path;
        std::string message;
    } refused[] = {
        {top / "group-writable.toml", "holds access codes but others may change it (mode 0620)"},
        {top / "other-writable.toml", "holds access codes but others may change it (mode 0602)"},
        {open / "meters.toml", "others may put another list in its place " + openFolder},
        {open / "link.toml", openFolder},           // the link may be replaced
        {top / "link-into-open.toml", openFolder},  // the file it leads to may be
        {top / "fifo.toml", "fifo.toml: is a FIFO, not a regular file"},
        {"/dev/zero", "/dev/zero: is a character device, not a regular file"},
        {top / "big.toml", "big.toml: holds 17825" /* 7xx bytes */},
        {top / "absent.toml", "absent.toml: cannot be read (No such file or directory)"},
        {top, "is a folder, not a regular file"},
    };
    for (const auto& c : refused) {
        const PollOfFile poll = PollFile(c.path);
        EXPECT_EQ(poll.status, 2) << c.path << ": " << poll.err;
        EXPECT_NE(poll.err.find(c.message), std::string::npos) << c.path << ": " << poll.err;
        EXPECT_EQ(poll.out, "") << c.path;
    }
    EXPECT_NE(PollFile(top / "big.toml").err.find("more than the 16 MB a meter list may have"),
              std::string::npos);
    EXPECT_TRUE(meter.Requests().empty());

    for (const fs::path& path : {top / "link.toml", sticky / "meters.toml"}) {
        const PollOfFile poll = PollFile(path);
        EXPECT_EQ(poll.status, 0) << path << ": " << poll.out << poll.err;
        EXPECT_EQ(QueryStore(path.parent_path() / "readings.sqlite",
                             "SELECT count(*) FROM runs WHERE result = 'completed'"),
                  "1")
            << path;
    }
}

}  // namespace
}  // namespace trv4::test
