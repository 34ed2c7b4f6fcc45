// The trv4-sim program itself: its device, link, modems and usage errors.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/TempFolder.h"
#include "sim/SimMeterFixture.h"

extern char** environ;

namespace trv4::sim {
namespace {

using test::PtyClient;

#ifdef TRV4_SIM_EXE
// trv4-sim started as a program, its standard output on a pipe and, when quiet, its standard
// error to /dev/null. Killed if a test ends early, so that none is left behind.
class RunningSim {
public:
    explicit RunningSim(const std::vector<std::string>& args, bool quiet = false) {
        std::vector<const char*> argv = {TRV4_SIM_EXE};
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, TRV4_SIM_EXE, &actions, nullptr, const_cast<char**>(argv.data()),
                        environ) != 0) {
            pid_ = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }
    RunningSim(const RunningSim&) = delete;
    RunningSim& operator=(const RunningSim&) = delete;
    ~RunningSim() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    bool Started() const { return pid_ > 0; }
    // The next line it writes, without its newline.
    std::string ReadLine() {
        std::string line;
        char c = 0;
        while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    // All it writes until it closes its output.
    std::string ReadRest() {
        std::string rest;
        char c = 0;
        while (::read(out_, &c, 1) == 1) rest += c;
        return rest;
    }
    // Its exit status once it ends (-1 if killed by a signal).
    int Wait() {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // SIGTERM, then its exit status.
    int Terminate() {
        ::kill(pid_, SIGTERM);
        return Wait();
    }

private:
    pid_t pid_ = 0;
    int out_ = -1;
};

// The program: device path on the first line, a symlink while it runs, clean exit on SIGTERM.
TEST(SimProgram, RunsUntilTerminatedAndRemovesItsLink) {
    const trv4::test::TempFolder dir("trv4-sim-test");
    const auto link = dir.path() / "meter";
    const std::string linkText = link.string();
    RunningSim sim({"--speed", "0", "--codes", "11111,22222", "--link", linkText});
    ASSERT_TRUE(sim.Started());

    const std::string firstLine = sim.ReadLine();
    EXPECT_EQ(firstLine.rfind("/dev/", 0), 0u) << firstLine;
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), firstLine);
    {
        PtyClient client(linkText);
        ASSERT_EQ(client.Exchange(kSignOn), kIdentification);
        ASSERT_EQ(client.Exchange(kOptionSelect), kP0);
        EXPECT_EQ(client.Exchange(kCodeWrite), kNak);
        EXPECT_EQ(client.Exchange(CommandFrame("W1", "3:170.0(22222)")), kAck);
    }

    EXPECT_EQ(sim.Terminate(), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// --modem: the device is a modem, and a call to its number reaches the meter; stopped, it
// tells how its calls went.
TEST(SimProgram, ModemCallsTheMeter) {
    RunningSim sim({"--modem", "--number", "+79001234567", "--call-setup", "50", "--guard", "50",
                    "--speed", "0"});
    ASSERT_TRUE(sim.Started());
    {
        PtyClient computer(sim.ReadLine());
        EXPECT_EQ(computer.Exchange("ATE0\r"), "ATE0\r\r\nOK\r\n");
        EXPECT_EQ(computer.Exchange("ATD+79001234567\r"), "\r\nCONNECT 9600\r\n");
        EXPECT_EQ(computer.Exchange(kSignOn), kIdentification);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        computer.Send("+++");
        EXPECT_EQ(computer.Receive(1000).bytes, "\r\nOK\r\n");
        EXPECT_EQ(computer.Exchange("ATH\r"), "\r\nOK\r\n");
        EXPECT_EQ(computer.Exchange("ATD+70000000000\r"), "\r\nNO CARRIER\r\n");
    }
    EXPECT_EQ(sim.Terminate(), 0);
    EXPECT_EQ(sim.ReadRest(), "calls: 2 dialled, 1 connected; ended: ath\n");
}

// --modems: a pool on a network; each modem's path a line; a meter in a call is busy to the
// other modem. Stopped, it tells what each modem saw and what each number was dialled for.
TEST(SimProgram, ModemPoolReachesItsMetersByNumber) {
    RunningSim sim({"--modems", "2", "--dial-meter", "+79000000001", "--dial-meter",
                    "+79000000002:busy=1", "--call-setup", "50", "--guard", "50", "--speed", "0"});
    ASSERT_TRUE(sim.Started());
    const std::vector<std::string> paths = {sim.ReadLine(), sim.ReadLine()};
    ASSERT_NE(paths[0], paths[1]);
    {
        PtyClient first(paths[0]);
        PtyClient second(paths[1]);
        EXPECT_EQ(first.Exchange("ATE0\r"), "ATE0\r\r\nOK\r\n");
        EXPECT_EQ(second.Exchange("ATE0\r"), "ATE0\r\r\nOK\r\n");
        EXPECT_EQ(first.Exchange("ATD+79000000001\r"), "\r\nCONNECT 9600\r\n");
        EXPECT_EQ(first.Exchange(kSignOn), kIdentification);
        EXPECT_EQ(second.Exchange("ATD+79000000001\r"), "\r\nBUSY\r\n");
        EXPECT_EQ(second.Exchange("ATD+79000000002\r"), "\r\nBUSY\r\n");  // its fault
        EXPECT_EQ(second.Exchange("ATD+79000000002\r"), "\r\nCONNECT 9600\r\n");
        EXPECT_EQ(second.Exchange(kSignOn), kIdentification);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        second.Send("+++");
        EXPECT_EQ(second.Receive(1000).bytes, "\r\nOK\r\n");
        EXPECT_EQ(second.Exchange("ATH\r"), "\r\nOK\r\n");
    }
    EXPECT_EQ(sim.Terminate(), 0);
    // The first modem's call is still up: closing a pseudo-terminal drops no DTR.
    EXPECT_EQ(sim.ReadRest(), paths[0] + " calls: 1 dialled, 1 connected; ended:\n" + paths[1] +
                                  " calls: 3 dialled, 1 connected; ended: ath\n"
                                  "+79000000001 calls: up, engaged\n"
                                  "+79000000002 calls: busy, connected ath\n");
}

TEST(SimProgram, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--speed", "fast"},
        {"--records", "1,2,3"},
        {"--p0", "12"},
        {"--bogus", "1"},
        {"--seed"},
        {"--network", "udp"},
        {"--tcp-port", "4001"},
        {"--network", "raw", "--link", "/tmp/x"},
        {"--archive-end", "2026-12-15 13:00"},
        {"--grow-every", "soon"},
        {"--call-setup", "100"},
        {"--modem", "--modem-fault", "sometimes"},
        {"--modem", "--network", "raw"},
        {"--modem", "--number", "12a"},
        {"--count", "3"},
        {"--network", "raw", "--ramp", "10"},
        {"--call-in", "127.0.0.1:1", "--id", "M", "--count", "0"},
        {"--call-in", "127.0.0.1:1", "--id", "M%x", "--count", "2"},
        {"--modems", "2"},
        {"--dial-meter", "+7900"},
        {"--modems", "0", "--dial-meter", "1"},
        {"--modems", "2", "--dial-meter", "1:busy"},
        {"--modems", "2", "--dial-meter", "1:x=2"},
        {"--modems", "2", "--dial-meter", "1", "--dial-meter", "1"},
        {"--modems", "2", "--modem", "--dial-meter", "1"}};
    for (const auto& args : cases) {
        RunningSim sim(args, /*quiet=*/true);
        ASSERT_TRUE(sim.Started());
        EXPECT_EQ(sim.Wait(), 2) << args[0];
    }
}
#endif

}  // namespace
}  // namespace trv4::sim
