// Where reads end with each reply-end rule: SerialPort on the simulated meter's pseudo-terminal.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "link/SerialPort.h"
#include "protocol/ProtocolBuffers.h"
#include "protocol/ReplyEnd.h"
#include "sim/SimMeter.h"

namespace trv4 {
namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kIntervalMs = 300;
// Shorter than the interval: a pause that keeps one burst together.
constexpr int kShortPauseMs = 60;
// Longer than the interval: a pause that splits a burst in two.
constexpr int kLongPauseMs = 600;

// Every read as handed over: the log line and the receive buffer's bytes (BytesReceived of them).
class ReadSink : public LogSink {
public:
    struct Read {
        std::string Line;
        std::string Bytes;
    };

    explicit ReadSink(const SerialPort& port) : port_(port) {}

    void PostLogLine(std::string line) override {
        const auto rx = port_.Received.Bytes();
        const std::size_t count = port_.BytesReceived.load();
        std::lock_guard lock(mutex_);
        reads_.push_back({std::move(line), std::string(rx.begin(), rx.begin() + count)});
        changed_.notify_all();
    }
    bool WaitFor(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return reads_.size() >= count; });
    }
    std::vector<Read> Reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    const SerialPort& port_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Read> reads_;
};

struct EarlyEndCase {
    const char* Name;
    std::string Reply;  // what the meter answers
    std::optional<sim::FaultKind> Fault;
    int FaultDelayMs = 0;
    std::vector<std::string> FrameReads;    // reads handed over with ReplyEnd = Frame
    std::vector<std::string> SilenceReads;  // and with Silence
    bool RestMayFollow = false;             // a long burst: a read of its tail may follow
};

void PrintTo(const EarlyEndCase& c, std::ostream* os) {
    *os << c.Name;
}

const std::string kZero(1, '\0');
const std::string kAck = "\x06";
const std::string kNak = "\x15";
const std::string kIdentification = "/Els6EK260\r\n";
const std::string kP0 = sim::CommandFrame("P0", "(1234567)");
const std::string kDataReply = sim::DataReply("1:400.0(2026-12-15,14:05:33)");
const std::string kBlock = sim::DataReply("(1)(12345.678)(CRC Ok)", '\x04');
const std::string kCheckByteIsEtx = sim::DataReply("(1)(1)");
// Where the meter splits a reply, or puts its zero byte.
const std::size_t kHalf = kDataReply.size() / 2;

// A complete reply, then more bytes after a pause too short to end a read by silence.
EarlyEndCase FrameThenTail(const char* name, const std::string& frame) {
    const std::string tail(frame.size(), '~');  // same length: the meter splits at the half
    return {name, frame + tail, sim::FaultKind::SplitReply, kShortPauseMs, {frame}, {frame + tail}};
}

std::string Burst600() {
    std::string burst = "\x02";  // a frame that would need 600 bytes, longer than a read
    while (burst.size() < 600) burst.push_back(static_cast<char>('A' + burst.size() % 26));
    return burst;
}

const std::vector<EarlyEndCase> kCases = {
    FrameThenTail("Ack", kAck),
    FrameThenTail("Nak", kNak),
    FrameThenTail("Identification", kIdentification),
    FrameThenTail("SohFrame", kP0),
    FrameThenTail("StxFrameWithEtx", kDataReply),
    FrameThenTail("StxFrameWithEot", kBlock),
    FrameThenTail("CheckByteIsEtx", kCheckByteIsEtx),
    {"TrailingGarbageInTheSameBurst",
     kDataReply + "garbage\x06",
     std::nullopt,
     0,
     {kDataReply},
     {kDataReply + "garbage\x06"}},
    {"ZeroByteInsideAFrame",
     kDataReply,
     sim::FaultKind::ZeroByte,
     0,
     {kDataReply.substr(0, kHalf) + kZero + kDataReply.substr(kHalf)},
     {kDataReply.substr(0, kHalf) + kZero + kDataReply.substr(kHalf)}},
    {"Burst600",
     Burst600(),
     std::nullopt,
     0,
     {Burst600().substr(0, 512)},
     {Burst600().substr(0, 512)},
     true},
    // Neither part is complete when it arrives: two reads, as with silence.
    {"SplitByALongPause",
     kDataReply,
     sim::FaultKind::SplitReply,
     kLongPauseMs,
     {kDataReply.substr(0, kHalf), kDataReply.substr(kHalf)},
     {kDataReply.substr(0, kHalf), kDataReply.substr(kHalf)}},
    {"NoiseBeforeAFrame",
     "noise" + kDataReply,
     std::nullopt,
     0,
     {"noise" + kDataReply},
     {"noise" + kDataReply}},
    {"FrameThatNeverEnds",
     "\x02(12.5*bar)(13",
     std::nullopt,
     0,
     {"\x02(12.5*bar)(13"},
     {"\x02(12.5*bar)(13"}},
    {"IdentificationWithoutCrLf", "/Els6EK260", std::nullopt, 0, {"/Els6EK260"}, {"/Els6EK260"}},
};

class MeterOnPty : public ::testing::Test {
protected:
    void Open(ReplyEndRule rule) {
        sim::MeterConfig config;
        config.lineSpeed = 0;  // each piece in one write, so only the case's pauses split it
        meter_ = std::make_unique<sim::SimMeter>(config);
        port_.PortName = meter_->DevicePath();
        port_.Line.BaudRate = 19200;
        port_.ReadIntervalTimeout = kIntervalMs;
        port_.ReplyEnd = PortReplyEnd(rule);
        port_.LogWindow = &sink_;
        port_.Open();
        ASSERT_TRUE(port_.Connected()) << port_.LastError();
    }
    void TearDown() override {
        port_.Close();
        meter_.reset();
    }

    void Request(const std::string& address) {
        const std::string frame = sim::CommandFrame("R1", address + "(1)");
        ASSERT_TRUE(port_.Write(reinterpret_cast<const std::uint8_t*>(frame.data()),
                                static_cast<std::int32_t>(frame.size())));
    }

    std::string Logged(const std::string& bytes) const {
        return port_.PortName + " --> " + bytes.substr(0, bytes.find('\0'));
    }

    std::unique_ptr<sim::SimMeter> meter_;
    ReceiveBuffer received_;
    SerialPort port_{received_};
    ReadSink sink_{port_};
};

class EarlyEndTest : public MeterOnPty,
                     public ::testing::WithParamInterface<std::tuple<EarlyEndCase, ReplyEndRule>> {
protected:
    void SetUp() override { Open(std::get<1>(GetParam())); }
};

TEST_P(EarlyEndTest, ReadsEndWhereTheRuleSaysAndNothingLeftOverBeginsTheNextReply) {
    const EarlyEndCase& c = std::get<0>(GetParam());
    const bool frameRule = std::get<1>(GetParam()) == ReplyEndRule::Frame;
    const std::vector<std::string>& expected = frameRule ? c.FrameReads : c.SilenceReads;

    meter_->SetReply("1:400.0", c.Reply, 1);
    if (c.Fault) meter_->InjectFault({*c.Fault, c.FaultDelayMs, "1:400.0", 1});
    Request("1:400.0");
    ASSERT_TRUE(sink_.WaitFor(expected.size(), 5s));
    // Whatever else is to come has come once the line has been silent for the interval.
    std::this_thread::sleep_for(std::chrono::milliseconds(kIntervalMs + 200));

    std::vector<ReadSink::Read> reads = sink_.Reads();
    if (c.RestMayFollow && reads.size() == expected.size() + 1) {
        const std::string& rest = reads.back().Bytes;
        EXPECT_TRUE(c.Reply.ends_with(rest)) << "a read of the burst's tail, not " << rest;
        reads.pop_back();
    }
    ASSERT_EQ(reads.size(), expected.size());
    for (std::size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE("read " + std::to_string(i));
        EXPECT_EQ(reads[i].Bytes, expected[i]);
        EXPECT_EQ(reads[i].Line, Logged(expected[i]));
    }

    // The next request is answered with a single ACK: its read must be that byte alone.
    const std::size_t before = sink_.Reads().size();
    meter_->SetReply("9:999.9", kAck, 1);
    Request("9:999.9");
    ASSERT_TRUE(port_.ReplyEvent.WaitFor(5000));
    ASSERT_TRUE(sink_.WaitFor(before + 1, 5s));
    EXPECT_EQ(sink_.Reads().back().Bytes, kAck);
    EXPECT_EQ(received_.Text(), kAck);
}

INSTANTIATE_TEST_SUITE_P(Cases, EarlyEndTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(ReplyEndRule::Frame,
                                                              ReplyEndRule::Silence)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).Name) +
                                    (std::get<1>(p.param) == ReplyEndRule::Frame ? "_Frame"
                                                                                 : "_Silence");
                         });

// After a reply that ended at its frame the receive thread waits for the next request rather
// than for bytes; closing the port or losing the device must still end it.
class WaitingForARequestTest : public MeterOnPty {
protected:
    void SetUp() override {
        Open(ReplyEndRule::Frame);
        meter_->SetReply("1:400.0", kAck, 1);
        Request("1:400.0");
        ASSERT_TRUE(port_.ReplyEvent.WaitFor(5000));
    }
};

TEST_F(WaitingForARequestTest, CloseEndsTheReceiveThreadAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    port_.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(port_.Connected());
}

TEST_F(WaitingForARequestTest, VanishedDeviceShowsAtTheNextRequest) {
    meter_->Vanish();
    const std::uint8_t ack = 0x06;
    EXPECT_FALSE(port_.Write(&ack, 1));
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!port_.DeviceGone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(port_.DeviceGone());
    EXPECT_FALSE(port_.ReplyEvent.IsSet());
}

}  // namespace
}  // namespace trv4
