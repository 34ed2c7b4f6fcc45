// The meter's archives: counts and records block by block, and the archives it generates.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "sim/SimMeterFixture.h"

namespace trv4::sim {
namespace {

using test::PtyClient;

// Gives the meter two archives with known dates and asks for their counts over several periods.
// The hourly records are stamped 10:00 to 14:00, so 11:00:01 to 12:59:59 leaves only the one at
// 12:00, and 13:00 with no upper limit leaves two.
TEST_F(SimMeterTest, CountHoldsTheRecordsOfThePeriod) {
    meter->SetArchive(0, HourlyFixture());
    ArchiveData changes;
    // The changes archive dates its records in field 5; field 7 holds a decoy.
    for (int i = 0; i < 3; ++i) {
        // The dates run over 10, 11 and 12 December at 08:00. If the meter went by the last field,
        // the case from 2029 to 2031 would count three instead of none.
        changes.records.push_back({std::to_string(i), "1:400.0", "1", "2",
                                   "2026-12-1" + std::to_string(i) + ",08:00:00", "1",
                                   "2030-01-01,00:00:00"});
    }
    meter->SetArchive(3, changes);
    OpenSession();

    struct Case {
        int archive;
        std::string from, to;
        int count;
    } cases[] = {
        {0, "", "", 5},
        {0, "2026-12-15,11:00:00", "2026-12-15,13:00:00", 3},  // both limits included
        {0, "2026-12-15,11:00:01", "2026-12-15,12:59:59", 1},
        {0, "2026-12-16,00:00:00", "2026-12-16,23:59:00", 0},
        {0, "2026-12-15,13:00:00", "", 2},
        {3, "2026-12-11,00:00:00", "2026-12-12,23:59:00", 2},
        {3, "2029-01-01,00:00:00", "2031-01-01,00:00:00", 0},
    };
    for (const auto& c : cases) {
        const std::string operand = "(3;" + c.from + ";" + c.to + ";1)";
        const std::string address = std::to_string(c.archive) + ":V.A";
        SCOPED_TRACE(address + operand);
        EXPECT_EQ(client->Exchange(Read(address + operand)),
                  DataReply(address + "(" + std::to_string(c.count) + ")"));
    }
    // The cases above build their expected reply with DataReply; this one spells out the bytes,
    // check byte 0x04 included, so that a mistake in DataReply can't hide.
    EXPECT_EQ(client->Exchange(Read("0:V.A(3;;;1)")),
              "\x02"
              "0:V.A(5)\x03\x04");
}

TEST_F(SimMeterTest, RecordsComeOneBlockPerAckUntilTheEndBlock) {
    const ArchiveData data = HourlyFixture();
    meter->SetArchive(0, data);
    OpenSession();

    // Builds the expected block of record i: its fields in brackets, then (CRC Ok) and 0x04, where
    // the end block closes with 0x03. The check byte covers the body but not the leading 0x02.
    auto block = [&](std::size_t i) {
        std::string body;
        for (const auto& field : data.records[i]) body += "(" + field + ")";
        body += "(CRC Ok)\x04";
        return "\x02" + body + Xor(body);
    };
    EXPECT_EQ(client->Exchange(Read("0:V.0(3;2026-12-15,11:00:00;2026-12-15,13:00:00;1)")),
              block(1));
    EXPECT_EQ(client->Exchange(kAck), block(2));
    EXPECT_EQ(client->Exchange(kAck), block(3));
    EXPECT_EQ(client->Exchange(kAck), kEndBlock);
    EXPECT_EQ(client->Exchange(kAck), kNak) << "nothing follows the end block";

    EXPECT_EQ(client->Exchange(Read("0:V.0(3;2027-01-01,00:00:00;2027-01-31,23:59:00;1)")),
              kEndBlock)
        << "an empty period ends at once";
    // A new read starts from its own first record, whatever the reads before it sent.
    EXPECT_EQ(client->Exchange(Read("0:V.0(3;;;1)")), block(0));
}

TEST(SimData, GeneratedArchivesAreDeterministicAndWellFormed) {
    const std::size_t widths[] = {12, 7, 7, 7};
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        const ArchiveData a = GenerateArchive(n, 20, 5, 0.3);
        const ArchiveData b = GenerateArchive(n, 20, 5, 0.3);
        EXPECT_EQ(a.records, b.records);
        EXPECT_NE(a.records, GenerateArchive(n, 20, 6, 0.3).records);
        ASSERT_EQ(a.records.size(), 20u);
        EXPECT_EQ(a.header.size(), widths[n]);
        EXPECT_EQ(a.units.size(), widths[n]);
        // Archive 3 keeps its date at index 4, the other three at index 6.
        const std::size_t dateField = n == 3 ? 4 : 6;
        for (std::size_t i = 0; i < a.records.size(); ++i) {
            ASSERT_EQ(a.records[i].size(), widths[n]);
            EXPECT_TRUE(std::regex_match(a.records[i][dateField],
                                         std::regex(R"(\d{4}-\d\d-\d\d,\d\d:\d\d:\d\d)")));
            if (i > 0) {
                // Comparing the text compares the times, as the format has a fixed width and runs
                // from year to second.
                EXPECT_LT(a.records[i - 1][dateField], a.records[i][dateField]);
            }
        }
    }
    // An archive end between two hours is rounded down: 01:30 gives a last hourly record at 01:00.
    EXPECT_EQ(GenerateArchive(0, 3, 1, 0.0, "2026-01-01,01:30:00").records.back()[6],
              "2026-01-01,01:00:00");
    // Two records of archive 2 begin on 1 December 2025, so stepping back from January has to
    // cross the year.
    EXPECT_EQ(GenerateArchive(2, 2, 1, 0.0, "2026-01-01,01:30:00").records.front()[6],
              "2025-12-01,00:00:00");
}

TEST(SimData, AbnormalShareDecidesTheSystemStatus) {
    for (const auto& record : GenerateArchive(0, 50, 3, 0.0).records) {
        EXPECT_EQ(record[11], "00");
        EXPECT_EQ(record[7] + record[8] + record[9] + record[10], "0000");
    }
    const std::regex abnormal("8[0-6]");
    for (const auto& record : GenerateArchive(0, 50, 3, 1.0).records) {
        EXPECT_TRUE(std::regex_match(record[11], abnormal)) << record[11];
        // Status 80 has to go with a nonzero digit in fields 7 to 10, counted from 0; 81 to 86 are
        // accepted without looking at those.
        if (record[11] == "80") {
            EXPECT_NE(record[7] + record[8] + record[9] + record[10], "0000");
        }
    }
}

TEST(SimData, SameSeedSameLine) {
    std::vector<std::string> seen;
    for (int run = 0; run < 2; ++run) {
        MeterConfig config = TestConfig();
        SimMeter meter(config);
        PtyClient client(meter.DevicePath());
        client.Send(kSignOn);
        client.Reply();
        client.Send(kOptionSelect);
        client.Reply();
        client.Send(kCodeWrite);
        client.Reply();
        std::string line = client.Exchange(Read("2:177.0(1)"));
        meter.InjectFault({FaultKind::Garbage, 0, "", 1});
        // The garbage has to follow from the seed as well, since it is part of the text compared.
        line += client.Exchange(Read("2:177.0(1)"));
        line += client.Exchange(Read("0:V.0(3;;;1)"));
        seen.push_back(line);
    }
    EXPECT_EQ(seen[0], seen[1]);
}

}  // namespace
}  // namespace trv4::sim
