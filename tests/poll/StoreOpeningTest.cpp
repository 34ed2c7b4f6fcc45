#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "poll/PollFixture.h"

namespace trv4::test {
namespace {

using namespace std::chrono_literals;

inline const std::string kSqlite3 = TRV4_SQLITE3_PATH;

// Children held between fork and exec until Open, so that they start their programs at one
// moment: each blocks reading a pipe whose writing ends all close at Open.
class StartingGate {
public:
    StartingGate() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    }
    ~StartingGate() {
        Open();
        ::close(fds_[0]);
    }
    // For ChildProcess's beforeExec: system calls only.
    std::function<bool()> Wait() const {
        const int readEnd = fds_[0];
        const int writeEnd = fds_[1];
        return [readEnd, writeEnd] {
            ::close(writeEnd);
            char byte = 0;
            return ::read(readEnd, &byte, 1) == 0;
        };
    }
    void Open() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

// Programs started at the same moment on one new store, as services that one boot starts: an
// hourly poll each (its meter's port refused, so the run is short and failed, and saved), and,
// on an empty file made in advance, two status commands beside two polls. Every program does
// its work, none finds the store locked, and the store has the current schema once.
TEST_F(PollTest, ProgramsStartedAtOnceOnANewStoreAllOpenIt) {
    WriteList(MeterTable(7, "tcp://127.0.0.1:1"));
    const std::string list = (dir.path() / "meters.toml").string();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(StorePath().string() + suffix);
        const bool emptyFile = round % 2 == 1;
        if (emptyFile) std::ofstream(StorePath()).flush();
        std::vector<std::vector<std::string>> commands(4, {list});
        if (emptyFile) commands[1] = commands[3] = {"status", "--store", StorePath().string()};

        StartingGate gate;
        ChildProcess::Options options;
        options.beforeExec = gate.Wait();
        std::vector<std::unique_ptr<ChildProcess>> programs;
        for (const auto& args : commands)
            programs.push_back(std::make_unique<ChildProcess>(kTrv4Poll, args, options));
        gate.Open();
        int polls = 0;
        for (std::size_t i = 0; i < programs.size(); ++i) {
            const bool status = commands[i][0] == "status";
            polls += status ? 0 : 1;
            // A poll whose meter failed, a status of no call-in service: 1 either way.
            EXPECT_EQ(programs[i]->Wait(20s), 1) << programs[i]->Err();
            EXPECT_EQ(programs[i]->Err().find("locked"), std::string::npos) << programs[i]->Err();
            if (status) {
                EXPECT_NE(programs[i]->Out().find("none: no trv4-poll listen"), std::string::npos);
            }
        }
        EXPECT_EQ(Query("PRAGMA user_version"), "4");
        EXPECT_EQ(Query("SELECT count(*) || ' ' || max(version) FROM schema_version"), "1 4");
        EXPECT_EQ(Query("SELECT count(*) FROM runs WHERE result = 'port-not-opened'"),
                  std::to_string(polls));
        if (HasFailure()) break;
    }
}

// A list of one meter whose port is refused at once, with the store given.
std::string ListOfStore(const std::filesystem::path& folder, const std::filesystem::path& store) {
    const std::string list = (folder / "meters.toml").string();
    std::ofstream(list) << "store = \"" << store.string() << "\"\n"
                        << "[[meter]]\nserial = 7\nyear = 2020\nport = \"tcp://127.0.0.1:1\"\n";
    return list;
}

// Another program's database, or a file that is no database, is refused before anything is
// written to it: not switched to WAL, no schema added, no WAL or shared-memory file left. A
// database of ours is known by its application_id, which a new store gets.
TEST_F(PollTest, AnotherProgramsFileIsRefusedAndLeftAsItWas) {
    const struct {
        const char* what;
        const char* sql;  // made by the sqlite3 shell; nothing: the file's text as it is
        const char* says;
    } cases[] = {
        {"its own application_id and tables of our names",
         "PRAGMA application_id = 1234; CREATE TABLE meters (x); CREATE TABLE runs (y);",
         "is an SQLite database of another program, not a trv4-poll store (application_id 1234, "
         "tables meters, runs)"},
        {"an application_id and nothing else yet", "PRAGMA application_id = 42; VACUUM;",
         "(application_id 42, no tables)"},
        {"no id, tables of its own", "CREATE TABLE notes (t); INSERT INTO notes VALUES ('x');",
         "(application_id 0, tables notes)"},
        {"no id, a user_version and our table names but not all of them",
         "PRAGMA user_version = 3; CREATE TABLE schema_version (v); CREATE TABLE meters (m);",
         "(application_id 0, user_version 3, tables meters, schema_version)"},
        {"a file that is no database", nullptr, "is not an SQLite database"},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path file = dir.path() / ("other" + std::to_string(++number));
        if (c.sql != nullptr) {
            ChildProcess shell(kSqlite3, {file.string(), c.sql});
            ASSERT_EQ(shell.Wait(), 0) << shell.Err();
        } else {
            std::ofstream(file)
                << "SQLite format 2 is what this text file pretends to be, no more\n";
        }
        const std::string before = ReadBytes(file);
        const std::string list = ListOfStore(dir.path(), file);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{list}, {"status", "--store", file.string()}}) {
            ChildProcess refused(kTrv4Poll, args);
            EXPECT_EQ(refused.Wait(), 4) << args[0];
            EXPECT_NE(refused.Err().find(file.string()), std::string::npos) << refused.Err();
            EXPECT_NE(refused.Err().find(c.says), std::string::npos) << refused.Err();
            EXPECT_TRUE(ReadBytes(file) == before) << args[0] << ": the file was changed";
            for (const char* suffix : {"-wal", "-shm", "-journal"})
                EXPECT_FALSE(std::filesystem::exists(file.string() + suffix)) << suffix;
        }
    }
    // A new store, from a missing file or an empty one, is ours and says so.
    for (const bool empty : {false, true}) {
        const std::filesystem::path file = dir.path() / (empty ? "empty.sqlite" : "new.sqlite");
        if (empty) std::ofstream(file).flush();
        ChildProcess poll(kTrv4Poll, {ListOfStore(dir.path(), file)});
        EXPECT_EQ(poll.Wait(), 1) << poll.Err();
        EXPECT_EQ(QueryStore(file, "PRAGMA application_id"), std::to_string(0x54525634));
        EXPECT_EQ(QueryStore(file, "SELECT count(*) FROM runs"), "1");
    }
}

}  // namespace
}  // namespace trv4::test
