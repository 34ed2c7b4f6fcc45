/*
 * Checks how a result file gets a name nobody has taken. WriteNewResultFile tries the wanted path
 * and, if it exists, the numbered names built by NumberedName, starting at 2; it returns the path
 * it really wrote. The tests cover calls in sequence, eight threads competing for one name, and a
 * missing folder.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "common/TempFolder.h"
#include "output/ResultFiles.h"
#include "platform/AtomicFile.h"
#include "platform/Utf8Path.h"

namespace trv4 {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::TempFolder;

TEST(NumberedName, NumberGoesBeforeTheExtension) {
    // The expected text goes through the same path conversion, so the check does not depend on
    // which separator that conversion writes.
    EXPECT_EQ(NumberedName("TXT/TRV-4_007/007_h_261215_130000.txt", 2),
              Utf8FromPath(PathFromUtf8("TXT/TRV-4_007/007_h_261215_130000_2.txt")));
    // The dot belongs to the folder a.b, not to the file, so the number goes at the very end.
    EXPECT_EQ(NumberedName("a.b/file", 3), Utf8FromPath(PathFromUtf8("a.b/file_3")));
    EXPECT_EQ(NumberedName("Счётчик.txt", 12), "Счётчик_12.txt");
}

TEST(WriteNewResultFile, ATakenNameGetsTheNextNumberAndEveryFileIsKept) {
    TempFolder temp;
    const std::string path = Utf8FromPath(temp.path() / "007_curr_261215_130000.txt");
    EXPECT_EQ(WriteNewResultFile(path, {"first"}), path);
    EXPECT_EQ(WriteNewResultFile(path, {"second"}), NumberedName(path, 2));
    EXPECT_EQ(WriteNewResultFile(path, {"third"}), NumberedName(path, 3));
    EXPECT_EQ(ReadBytes(PathFromUtf8(path)), "first\r\n");
    EXPECT_EQ(ReadBytes(PathFromUtf8(NumberedName(path, 2))), "second\r\n");
    EXPECT_EQ(ReadBytes(PathFromUtf8(NumberedName(path, 3))), "third\r\n");
    // No temporary file is left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 3);
}

TEST(WriteNewResultFile, WritersAtTheSameMomentNeverShareAName) {
    TempFolder temp;
    const std::string path = Utf8FromPath(temp.path() / "007_curr_261215_130000.txt");
    constexpr int kWriters = 8;
    constexpr int kEach = 5;
    // Sized before the threads start, so a thread appends to its own inner vector and no lock is
    // needed.
    std::vector<std::vector<std::string>> taken(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // The writer number is captured by value because the loop variable changes while the
        // threads run.
        writers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i)
                taken[w].push_back(WriteNewResultFile(
                    path, {"writer " + std::to_string(w) + " file " + std::to_string(i)}));
        });
    }
    // The names may be read only after all writers have finished.
    for (auto& writer : writers) writer.join();
    std::set<std::string> names;
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kEach; ++i) {
            names.insert(taken[w][i]);
            // Each name holds what its writer wrote.
            EXPECT_EQ(ReadBytes(PathFromUtf8(taken[w][i])),
                      "writer " + std::to_string(w) + " file " + std::to_string(i) + "\r\n");
        }
    }
    // The set drops duplicates, so it reaches 8 * 5 = 40 names only if no two writes returned the
    // same one.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kWriters * kEach));
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()),
              kWriters * kEach);
}

TEST(WriteNewResultFile, AFolderThatIsMissingFailsWithTheSystemsReason) {
    TempFolder temp;
    const std::string path = Utf8FromPath(temp.path() / "missing" / "007_curr.txt");
    try {
        WriteNewResultFile(path, {"x"});
        FAIL() << "written into a missing folder";
    } catch (const std::system_error& error) {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace trv4
