// SerialPort against a real pseudo-terminal: the test plays the meter on the master side.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/TempFolder.h"
#include "link/SerialPort.h"
#include "protocol/ProtocolBuffers.h"

namespace trv4 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records every line together with what the receive thread had handed over at that moment.
class RecordingSink : public LogSink {
public:
    struct Entry {
        std::string Line;
        std::array<std::uint8_t, kProtocolBufferSize> Rx;
        std::uint32_t BytesReceived;
    };

    void Watch(const SerialPort* port) { port_ = port; }

    void PostLogLine(std::string line) override {
        Entry entry{
            std::move(line),
            port_ ? port_->Received.Bytes() : std::array<std::uint8_t, kProtocolBufferSize>{},
            port_ ? port_->BytesReceived.load() : 0};
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }

    // True when at least count lines have arrived within limit.
    bool WaitForLines(std::size_t count, Clock::duration limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return entries_.size() >= count; });
    }

    std::vector<Entry> Entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    const SerialPort* port_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
};

std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

int ThreadCount() {
    return static_cast<int>(ThreadNames().size());
}

bool WaitForThreadNamed(const std::string& name, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        const auto names = ThreadNames();
        if (std::find(names.begin(), names.end(), name) != names.end()) return true;
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// Waits until the process is back to count threads; false if it is not within limit.
bool WaitForThreadCount(int count, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (ThreadCount() != count) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::chrono::microseconds ProcessCpuTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto us = [](const timeval& tv) {
        return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
    };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// Names a parameterised case after its Name field, in test names and in messages.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& p) {
    return p.param.Name;
}
template <class Case>
requires requires(const Case& c) {
    c.Name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.Name;
}

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[256];
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        termios raw{};
        ASSERT_EQ(tcgetattr(master_, &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(master_, TCSANOW, &raw), 0);
        path_ = name;
        // ThreadSanitizer starts a helper thread with the first thread of the process; let it
        // start before the count that the receive thread is measured against.
        std::thread([] {}).join();
        baseThreads_ = ThreadCount();
    }

    void TearDown() override {
        if (master_ >= 0) close(master_);
        // The test keeps the slave open throughout, like another program holding the tty.
        if (slave_ >= 0) close(slave_);
    }

    std::unique_ptr<SerialPort> MakePort(std::int32_t intervalMs = 100) {
        auto port = std::make_unique<SerialPort>(received_);
        port->PortName = path_;
        port->Line.BaudRate = 19200;
        port->ReadIntervalTimeout = intervalMs;
        port->LogWindow = &sink_;
        sink_.Watch(port.get());
        return port;
    }

    std::unique_ptr<SerialPort> OpenPort(std::int32_t intervalMs = 100) {
        auto port = MakePort(intervalMs);
        port->Open();
        EXPECT_TRUE(port->Connected()) << port->LastError();
        return port;
    }

    void MeterSends(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
            ASSERT_GT(n, 0) << strerror(errno);
            done += static_cast<std::size_t>(n);
        }
    }

    // What the meter received within limit, up to count bytes.
    std::string MeterReceives(std::size_t count, std::chrono::milliseconds limit = 2000ms) {
        std::string got;
        const auto end = Clock::now() + limit;
        while (got.size() < count && Clock::now() < end) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(master_, buf, std::min(sizeof buf, count - got.size()));
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    // The meter's side disappears, as when a USB adapter is pulled.
    void Unplug() {
        close(master_);
        master_ = -1;
    }

    std::string Logged(const std::string& bytes) const { return path_ + " --> " + bytes; }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    int baseThreads_ = 0;
    ReceiveBuffer received_;  // what the ports deliver into
    RecordingSink sink_;
};

void ExpectHandedOver(const RecordingSink::Entry& entry, const std::string& bytes) {
    EXPECT_EQ(entry.BytesReceived, bytes.size());
    const std::string rx(entry.Rx.begin(), entry.Rx.begin() + bytes.size());
    EXPECT_EQ(rx, bytes);
    for (std::size_t i = bytes.size(); i < entry.Rx.size(); ++i) {
        ASSERT_EQ(entry.Rx[i], 0) << "stale byte at " << i;
    }
}

// --- How bursts on the line become reads -------------------------------------------------

struct ReplyShape {
    const char* Name;
    std::int32_t IntervalMs;
    // Pieces the meter sends, each followed by a pause in ms.
    std::vector<std::pair<std::string, int>> Pieces;
    // The reads the port must deliver, in full (the receive buffer's contents).
    std::vector<std::string> Reads;
};

class ReplyShapeTest : public SerialPortTest, public ::testing::WithParamInterface<ReplyShape> {};

TEST_P(ReplyShapeTest, EachBurstIsOneReadLoggedUpToItsFirstZero) {
    const ReplyShape& shape = GetParam();
    auto port = OpenPort(shape.IntervalMs);
    for (const auto& [bytes, pauseMs] : shape.Pieces) {
        MeterSends(bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    ASSERT_TRUE(sink_.WaitForLines(shape.Reads.size(), 5s));
    // Nothing more may follow once the line has been silent.
    std::this_thread::sleep_for(std::chrono::milliseconds(shape.IntervalMs + 300));

    const auto entries = sink_.Entries();
    ASSERT_EQ(entries.size(), shape.Reads.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE("read " + std::to_string(i));
        const std::string& read = shape.Reads[i];
        EXPECT_EQ(entries[i].Line, Logged(read.substr(0, read.find('\0'))));
        ExpectHandedOver(entries[i], read);
    }
    EXPECT_TRUE(port->ReplyEvent.IsSet());
    EXPECT_EQ(received_.Text(), shape.Reads.back().substr(0, shape.Reads.back().find('\0')));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ReplyShapeTest,
    ::testing::Values(ReplyShape{"OneBurst", 100, {{"/Els6EK260\r\n", 0}}, {"/Els6EK260\r\n"}},
                      // The second read is shorter: no byte of the first may remain behind it.
                      ReplyShape{"PauseSplitsReply",
                                 100,
                                 {{"\x02(12.5*bar)\x03", 700}, {"Z\x03", 0}},
                                 {"\x02(12.5*bar)\x03", "Z\x03"}},
                      // Each gap is shorter than the silence allowed, the whole reply far longer.
                      ReplyShape{"ShortGapsKeepOneReply",
                                 400,
                                 {{"(", 80},
                                  {"1", 80},
                                  {"2", 80},
                                  {".", 80},
                                  {"5", 80},
                                  {"*", 80},
                                  {"m", 80},
                                  {"3", 80},
                                  {")", 0}},
                                 {"(12.5*m3)"}},
                      ReplyShape{"ZeroByteInside",
                                 100,
                                 {{Bytes({'A', 'B', 0, 'C', 'D'}), 0}},
                                 {Bytes({'A', 'B', 0, 'C', 'D'})}}),
    CaseName<ReplyShape>);

TEST_F(SerialPortTest, LongBurstEndsTheFirstReadAtBufferSize) {
    auto port = OpenPort(300);
    std::string burst;
    for (int i = 0; i < 600; ++i) burst.push_back(static_cast<char>('A' + i % 26));
    MeterSends(burst);
    ASSERT_TRUE(sink_.WaitForLines(1, 5s));
    std::this_thread::sleep_for(600ms);  // any read of the rest has ended by now

    auto entries = sink_.Entries();
    EXPECT_EQ(entries[0].Line, Logged(burst.substr(0, 512)));
    ExpectHandedOver(entries[0], burst.substr(0, 512));
    // The rest is dropped by the purge, except bytes that came too late for it.
    ASSERT_LE(entries.size(), 2u);
    if (entries.size() == 2) {
        const std::string rest = entries[1].Line.substr(Logged("").size());
        EXPECT_EQ(burst.substr(600 - rest.size()), rest);
    }

    // The port keeps reading after a full buffer.
    const std::size_t before = entries.size();
    MeterSends("\x06");
    ASSERT_TRUE(sink_.WaitForLines(before + 1, 5s));
    EXPECT_EQ(sink_.Entries().back().Line, Logged("\x06"));
}

// --- Requests --------------------------------------------------------------------------

TEST_F(SerialPortTest, WriteResetsReplyEventAndOnlyAReplySetsIt) {
    auto port = OpenPort();
    port->ReplyEvent.Set();  // left over from an earlier reply
    const std::string request = Bytes({0x01, 'R', '1', 0x02, '1', ':', '4', 0, 0x03, 0x40});
    ASSERT_TRUE(port->Write(reinterpret_cast<const std::uint8_t*>(request.data()),
                            static_cast<std::int32_t>(request.size())));
    EXPECT_FALSE(port->ReplyEvent.IsSet());
    EXPECT_EQ(MeterReceives(request.size()), request);  // all bytes, the zero included

    // The meter stays silent: no reply is signalled.
    EXPECT_FALSE(port->ReplyEvent.WaitFor(400));

    MeterSends("\x02(42)\x03\x15");
    ASSERT_TRUE(port->ReplyEvent.WaitFor(5000));
    EXPECT_EQ(received_.Text(), "\x02(42)\x03\x15");
    EXPECT_EQ(port->BytesReceived, 7u);
}

TEST_F(SerialPortTest, WriteRefusesWhatItCannotSend) {
    auto port = MakePort();
    const std::uint8_t ack = 0x06;
    EXPECT_FALSE(port->Write(&ack, 1)) << "port not open";
    port->Open();
    ASSERT_TRUE(port->Connected());
    EXPECT_FALSE(port->Write(nullptr, 1));
    EXPECT_FALSE(port->Write(&ack, -1));
    EXPECT_TRUE(port->Write(&ack, 1));
}

TEST_F(SerialPortTest, WriteNobodyTakesGivesUpInsteadOfHanging) {
    auto port = OpenPort();
    // The meter never reads, so the pseudo-terminal's queue fills up.
    const std::vector<std::uint8_t> flood(1 << 20, 'x');
    const auto start = Clock::now();
    EXPECT_FALSE(port->Write(flood.data(), static_cast<std::int32_t>(flood.size())));
    EXPECT_LT(Clock::now() - start, 10s);
}

TEST_F(SerialPortTest, PostLogSendsACopyOfItsFirstLengthBytes) {
    auto port = MakePort();
    std::string text = Bytes({'a', 0, 'b', 'c', 'd'});
    port->PostLog(3, text.c_str());
    text.assign("changed");
    port->PostLog(-1, text.c_str());
    port->PostLog(2, nullptr);
    port->LogWindow = nullptr;
    port->PostLog(3, "xyz");

    const auto entries = sink_.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Line, Bytes({'a', 0, 'b'}));
}

// --- Opening and line settings ------------------------------------------------------------

TEST_F(SerialPortTest, OpenTwiceKeepsOneReceiveThread) {
    auto port = OpenPort();
    EXPECT_EQ(ThreadCount(), baseThreads_ + 1);
    EXPECT_TRUE(WaitForThreadNamed("ComPort Thread", 2s));

    port->Open();
    EXPECT_TRUE(port->Connected());
    EXPECT_EQ(ThreadCount(), baseThreads_ + 1);
    MeterSends("\x06");
    ASSERT_TRUE(sink_.WaitForLines(1, 5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sink_.Entries().size(), 1u);
}

TEST_F(SerialPortTest, OpenOfWhatIsNoSerialDeviceLeavesThePortClosed) {
    const test::TempFolder folder("trv4-link");
    const std::string file = (folder.path() / "not-a-port").string();
    std::ofstream(file) << "keep";

    for (const std::string& name :
         {std::string("/dev/trv4-no-such-port"), std::string(), folder.path().string(), file}) {
        SCOPED_TRACE("PortName \"" + name + "\"");
        {
            ReceiveBuffer portReceived;
            SerialPort port(portReceived);
            port.PortName = name;
            port.Open();
            EXPECT_FALSE(port.Connected());
            EXPECT_FALSE(port.LastError().empty());
            EXPECT_EQ(ThreadCount(), baseThreads_);
            const std::uint8_t byte = 'x';
            EXPECT_FALSE(port.Write(&byte, 1));
        }  // destruction completes
    }
    EXPECT_EQ(test::ReadBytes(file), "keep");
}

TEST_F(SerialPortTest, OpenPutsTheMeterLineSettingsOnTheTty) {
    auto port = OpenPort();
    ASSERT_TRUE(port->LastError().empty()) << port->LastError();

    termios tio{};
    ASSERT_EQ(tcgetattr(slave_, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B19200);
    EXPECT_EQ(cfgetispeed(&tio), B19200);
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD),
              CS8 | CLOCAL | CREAD);
    // Raw: nothing is echoed, translated or held back.
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
}

TEST_F(SerialPortTest, RejectedSettingsKeepTheDeviceOpenButReadNothing) {
    auto port = MakePort();
    port->Line.BaudRate = 12345;
    port->Open();
    EXPECT_TRUE(port->Connected());
    EXPECT_NE(port->LastError().find("12345"), std::string::npos) << port->LastError();
    EXPECT_EQ(ThreadCount(), baseThreads_);

    MeterSends("\x06");
    EXPECT_FALSE(port->ReplyEvent.WaitFor(300));
    EXPECT_TRUE(sink_.Entries().empty());
    port.reset();
    EXPECT_EQ(ThreadCount(), baseThreads_);
}

// Root ignores exclusive use of a tty, so as root the check runs in a child that has
// given root up.
int RunWithoutRoot(const std::string& path, const std::function<int()>& check) {
    if (geteuid() != 0) return check();
    const uid_t nobody = 65534;
    if (chown(path.c_str(), nobody, nobody) != 0) return 100;
    const pid_t child = fork();
    if (child == 0) {
        const bool dropped = setgid(nobody) == 0 && setuid(nobody) == 0;
        _exit(dropped ? check() : 101);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 102;
    return WEXITSTATUS(status);
}

TEST_F(SerialPortTest, OpenTakesTheDeviceExclusivelyAndCloseGivesItBack) {
    const std::string path = path_;
    const int result = RunWithoutRoot(path, [&path] {
        ReceiveBuffer firstReceived;
        SerialPort first(firstReceived);
        first.PortName = path;
        first.Open();
        if (!first.Connected()) return 1;
        ReceiveBuffer secondReceived;
        SerialPort second(secondReceived);
        second.PortName = path;
        second.Open();
        if (second.Connected()) return 2;  // in use
        if (second.LastError().empty()) return 3;
        first.Close();
        // The test still holds the tty open; the port must not have left it locked.
        ReceiveBuffer thirdReceived;
        SerialPort third(thirdReceived);
        third.PortName = path;
        third.Open();
        return third.Connected() ? 0 : 4;
    });
    EXPECT_EQ(result, 0) << "1 first open failed, 2 second open succeeded, 3 no reason given, "
                            "4 reopen after close failed, 100+ test setup failed";
}

// --- Closing and vanishing ------------------------------------------------------------------

struct CloseCase {
    const char* Name;
    bool MidRead;  // the thread waits for the end of a reply, not for its first byte
    bool ByDestructor;
};

class CloseTest : public SerialPortTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, UnblocksTheReceiveThreadAtOnce) {
    // A long silence allowed: a read that is not cancelled would outlast the bound below.
    auto port = OpenPort(10000);
    if (GetParam().MidRead) MeterSends("(1");
    std::this_thread::sleep_for(200ms);

    const auto start = Clock::now();
    if (GetParam().ByDestructor) {
        port.reset();
    } else {
        port->Close();
        EXPECT_FALSE(port->Connected());
    }
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(ThreadCount(), baseThreads_);
    EXPECT_TRUE(sink_.Entries().empty()) << "a cancelled read delivers nothing";
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseTest,
                         ::testing::Values(CloseCase{"IdleByClose", false, false},
                                           CloseCase{"MidReadByClose", true, false},
                                           CloseCase{"IdleByDestructor", false, true},
                                           CloseCase{"MidReadByDestructor", true, true}),
                         CaseName<CloseCase>);

class VanishTest : public SerialPortTest, public ::testing::WithParamInterface<bool> {};

TEST_P(VanishTest, EndsTheReceiveThreadWithoutSpinning) {
    auto port = OpenPort(2000);
    // Mid-read the thread waits out the silence after a first byte, else for a first byte.
    if (GetParam()) MeterSends("(1");
    std::this_thread::sleep_for(200ms);

    const auto cpuBefore = ProcessCpuTime();
    Unplug();
    std::this_thread::sleep_for(500ms);
    const auto cpuUsed = ProcessCpuTime() - cpuBefore;

    EXPECT_TRUE(port->DeviceGone());
    EXPECT_TRUE(WaitForThreadCount(baseThreads_, 2s)) << "receive thread still running";
    // A thread polling a hung-up tty would burn most of the half second.
    EXPECT_LT(cpuUsed, 100ms);

    const std::uint8_t ack = 0x06;
    EXPECT_FALSE(port->Write(&ack, 1));
    EXPECT_TRUE(port->Connected()) << "closing stays with the owner";
    port.reset();
}

INSTANTIATE_TEST_SUITE_P(Cases, VanishTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "MidRead" : "Idle";
                         });

}  // namespace
}  // namespace trv4
