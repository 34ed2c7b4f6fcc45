/*
 * Gives the simulated meter's tests a fresh meter and a bare client on its pseudo-terminal, with
 * the exact bytes both sides send. Start builds the pair from a configuration, and OpenSession
 * takes it through wake-up, sign-on, option select and code, after which reads are answered. The
 * byte constants and TestConfig belong together: the operand in kP0 and the code in kCodeWrite
 * must match the ones configured.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "sim/PtyClient.h"
#include "sim/SimMeter.h"

// The simulated meter on its pseudo-terminal with a bare client, and the bytes of a session.
namespace trv4::sim {

inline const std::string kWakeUp(200, '\0');
inline const std::string kSignOn = "/?!\r\n";
inline const std::string kIdentification = "/Els6EK260\r\n";
// Split in two because a hex escape takes in every hex digit after it, and 061 would be drawn into
// the one before.
inline const std::string kOptionSelect =
    "\x06"
    "061\r\n";
inline const std::string kP0 = "\x01P0\x02(1234567)\x03P";
inline const std::string kCodeWrite =
    "\x01W1\x02"
    "3:170.0(00000)\x03w";
inline const std::string kBreak =
    "\x01"
    "B0\x02\x03\x73";
inline const std::string kAck = "\x06";
inline const std::string kNak = "\x15";
// The check byte is the space at the end, 0x20.
inline const std::string kErrorReply = "\x02(#0001)\x03 ";
inline const std::string kEndBlock = "\x02(CRC Ok)\x03T";

// The block check written out here rather than borrowed from the meter.
inline char Xor(std::string_view bytes) {
    unsigned char bcc = 0;
    for (char c : bytes) bcc ^= static_cast<unsigned char>(c);
    return static_cast<char>(bcc);
}

inline std::string Read(const std::string& data) {
    return CommandFrame("R1", data);
}

inline MeterConfig TestConfig() {
    MeterConfig config;
    config.p0Operand = "1234567";
    config.acceptedCodes = {"00000", "12345"};
    config.lineSpeed = 0;
    config.replyDelayMs = 0;
    config.seed = 7;
    config.archiveEnd = "2026-12-15,13:00:00";
    return config;
}

// Five hourly records, one an hour from 10:00 to 14:00.
inline ArchiveData HourlyFixture() {
    ArchiveData data;
    data.header = {"N", "Vb", "Vn", "p", "T", "K", "Date", "c1", "c2", "ps", "ts", "ss"};
    data.units = {"", "m3", "m3", "kPa", "C", "", "", "", "", "", "", ""};
    for (int i = 0; i < 5; ++i) {
        // The record at 12:00 carries status 82, the other four 00.
        data.records.push_back({std::to_string(i + 1), "100.000", "110.000", "101.30", "5.00",
                                "1.1000", "2026-12-15," + std::to_string(10 + i) + ":00:00", "0",
                                "0", "0", "0", i == 2 ? "82" : "00"});
    }
    return data;
}

class SimMeterTest : public ::testing::Test {
protected:
    void SetUp() override { Start(TestConfig()); }

    void Start(MeterConfig config) {
        // The client goes first, as it has the old meter's device open.
        client.reset();
        meter = std::make_unique<SimMeter>(std::move(config));
        client = std::make_unique<test::PtyClient>(meter->DevicePath());
    }

    void OpenSession() {
        client->Send(kWakeUp);
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_EQ(client->Exchange(kSignOn), kIdentification);
        ASSERT_EQ(client->Exchange(kOptionSelect), kP0);
        ASSERT_EQ(client->Exchange(kCodeWrite), kAck);
    }

    // Asserts that nothing comes back within a while.
    void ExpectSilence(const std::string& request) {
        client->Send(request);
        EXPECT_EQ(client->Reply(200), "");
    }

    // Declared before the client so that it is destroyed after it.
    std::unique_ptr<SimMeter> meter;
    std::unique_ptr<test::PtyClient> client;
};

}  // namespace trv4::sim
