// --find-meter: only the wake-up, "/?!" and the break on every port, and the ports that answered.

#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>

#include "Trv4ReadFixture.h"
#include "ports/PortListPosix.h"

namespace trv4::test {
namespace {

// trv4-read sees the test's pseudo-terminals and nothing else: in a mount namespace of its own
// /dev is empty and the pseudo-terminals are reached through view/, so no real serial device
// of the machine is ever written to.
class FindMeterTest : public Trv4ReadTest {
protected:
    void SetUp() override {
        isolated_ = ::geteuid() == 0;
        if (!isolated_ && !FindSerialPorts(PortRoots{}, "").empty())
            GTEST_SKIP() << "real serial ports here, and no root to hide them";
        ASSERT_EQ(openpty(&silentMaster_, &silentSlave_, nullptr, nullptr, nullptr), 0);
        char name[64] = {};
        ASSERT_EQ(ptsname_r(silentMaster_, name, sizeof name), 0);
        silentPath_ = name;
    }
    void TearDown() override {
        if (silentMaster_ >= 0) ::close(silentMaster_);
        if (silentSlave_ >= 0) ::close(silentSlave_);
    }

    // The name under which trv4-read reaches a pseudo-terminal.
    std::string Seen(const std::string& path) const {
        if (!isolated_) return path;
        return (view_.path() / std::filesystem::path(path).filename()).string();
    }

    std::unique_ptr<ChildProcess> Find(const std::vector<std::string>& paths) {
        std::string ports;
        for (const auto& path : paths) ports += (ports.empty() ? "" : ":") + Seen(path);
        ChildProcess::Options options;
        options.environment = {"TRV4_EXTRA_PORTS=" + ports};
        if (isolated_) {
            const std::string view = view_.path().string();
            options.beforeExec = [view] {
                return ::unshare(CLONE_NEWNS) == 0 &&
                       ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       ::mount("/dev/pts", view.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                       ::mount("tmpfs", "/dev", "tmpfs", 0, "size=64k") == 0;
            };
        }
        return Run({"--find-meter"}, options);
    }

    // Everything written to the silent terminal so far.
    std::string SilentReceived() const {
        std::string bytes;
        char buffer[512];
        ::fcntl(silentMaster_, F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = ::read(silentMaster_, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, static_cast<std::size_t>(n));
        return bytes;
    }

    std::string silentPath_;

private:
    bool isolated_ = false;
    TempFolder view_{"trv4-pts"};
    int silentMaster_ = -1;
    int silentSlave_ = -1;
};

TEST_F(FindMeterTest, PrintsThePortsThatAnsweredAndSendsNothingElse) {
    auto child = Find({silentPath_, Meter().DevicePath()});

    ASSERT_EQ(child->Wait(std::chrono::seconds(20)), 0) << child->Err();
    EXPECT_EQ(child->Out(), Seen(Meter().DevicePath()) + "\t/Els6EK260\n");
    EXPECT_EQ(child->Err(), "");
    const std::string breakFrame = sim::CommandFrame("B0", "");
    EXPECT_EQ(Meter().Requests(), (std::vector<std::string>{std::string(200, '\0'), "/?!\r\n",
                                                            breakFrame, breakFrame}));
    EXPECT_EQ(SilentReceived(), std::string(200, '\0') + "/?!\r\n" + breakFrame + breakFrame);
}

TEST_F(FindMeterTest, NoAnswerAnywhereIsStatus1) {
    auto child = Find({silentPath_});

    EXPECT_EQ(child->Wait(std::chrono::seconds(20)), 1) << child->Err();
    EXPECT_EQ(child->Out(), "");
}

}  // namespace
}  // namespace trv4::test
