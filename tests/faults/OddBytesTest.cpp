// Zero bytes and 0xFF inside the meter's fields: a reply's text ends at its first zero byte,
// 0xFF is the code page's "я", and the files stay code page 1251.

#include "FaultFixture.h"

namespace trv4::test {
namespace {

using sim::DataReply;
using sim::ToCp1251;

using namespace std::string_literals;

TEST_F(FaultTest, ZeroAndFfBytesInCurrentValues) {
    sim::SimMeter& meter = Meter();
    const struct {
        const char* address;
        std::string body;   // after STX, before ETX
        std::string shown;  // UTF-8 text of the value label
    } rows[] = {
        {"1:400.0", "1:400.0(\xFF\xFF-01-01,12:00:00)"s, "яя-01-01,12:00:00"},
        {"2:190.0", "2:190.0(12\0 34)"s, ""},  // the field never closes before the zero
        {"2:177.0", "2:177.0(\xFF)"s, "я"},
        {"2:178.0", "2:178.0\0(5)"s, ""},  // accepted, but no field left
        {"2:179.0",
         "\0"s
         "2:179.0(5)",
         "ERROR"},  // nothing of the address before the zero
        {"2:173.0",
         "2:173.0(1)(\xFF)(\xFF"
         "7)"s,
         "я7"},
        {"2:17A.0", "2:17A.0(7\xFF)"s, "7я"},
    };
    for (const auto& row : rows) meter.SetReply(row.address, DataReply(row.body));
    MainWindow& w = Prepare(0);

    Start();

    EXPECT_TRUE(errors.empty()) << ErrorTexts().front();
    EXPECT_EQ(w.PanelText(2), "Чтение текущих данных завершено.");
    const auto files = ResultFiles("_curr_");
    ASSERT_EQ(files.size(), 1u);
    const auto lines = ResultLines(files[0]);
    ASSERT_EQ(lines.size(), 12u);
    for (int row = 0; row < 7; ++row) {
        SCOPED_TRACE(rows[row].address);
        EXPECT_EQ(w.ValueLabel(row), rows[row].shown);
        const std::string value = " " + ToCp1251(rows[row].shown);
        const std::string& line = lines[3 + static_cast<std::size_t>(row)];
        ASSERT_GE(line.size(), value.size());
        EXPECT_EQ(line.substr(line.size() - value.size()), value);
    }
    // Single bytes only: "я" is 0xFF in the file, never its two UTF-8 bytes.
    const std::string bytes = ReadBytes(files[0]);
    EXPECT_NE(bytes.find("\xFF\xFF-01-01"), std::string::npos);
    EXPECT_EQ(bytes.find("\xD1\x8F"), std::string::npos);

    // The log shows a reply up to its zero byte, 0xFF as itself.
    const auto log = LogLines();
    const auto logged = [&log](const std::string& text, bool atEnd) {
        return std::any_of(log.begin(), log.end(), [&](const std::string& line) {
            const std::size_t at = line.rfind(text);
            return at != std::string::npos && (!atEnd || at + text.size() == line.size());
        });
    };
    EXPECT_TRUE(logged("--> <STX>2:190.0(12", true));
    EXPECT_TRUE(logged("--> <STX>", true));
    EXPECT_TRUE(logged("--> <STX>1:400.0(\xFF\xFF-01-01,12:00:00)<ETX>", false));
}

TEST_F(FaultTest, ZeroAndFfBytesInArchiveBlocks) {
    sim::SimMeter& meter = Meter();
    sim::ArchiveData data = sim::GenerateArchive(0, 4, 7, 0.0);
    data.header[1] += "\xFF";
    data.records[0][0] = "\xFF" + data.records[0][0];
    for (std::size_t k = 7; k < 12; ++k) data.records[1][k] = "\xFF";  // every status field
    data.records[2][2] =
        "1\0"
        "2"s;  // the block's text ends before its check mark
    meter.SetArchive(0, data);
    MainWindow& w = Prepare(1, 0);

    Start();

    EXPECT_TRUE(errors.empty()) << ErrorTexts().front();
    EXPECT_EQ(w.PanelText(2).rfind("Чтение месячного почасового архива завершено.", 0), 0u)
        << w.PanelText(2);
    const auto files = ResultFiles("_h_");
    ASSERT_EQ(files.size(), 1u);
    const auto lines = ResultLines(files[0]);
    // Heading, names, units, the first two records, the counts, the reading date: the cut
    // block ends the archive without the "read" line, two of the four records missing.
    ASSERT_EQ(lines.size(), 3u + 2 + 2 + 1 + 1) << w.ListingLines().back();
    EXPECT_EQ(lines[7], sim::ToCp1251("Получено записей: 2 из 4."));
    EXPECT_NE(w.PanelText(2).find("Получено записей: 2 из 4."), std::string::npos);
    EXPECT_NE(lines[3].find(data.header[1]), std::string::npos) << lines[3];
    EXPECT_NE(lines[5].find("\xFF" + data.records[0][0].substr(1)), std::string::npos) << lines[5];
    EXPECT_NE(lines[6].find(data.records[1][6]), std::string::npos) << lines[6];
    EXPECT_NE(w.ListingLines()[5].find("я"), std::string::npos);
    EXPECT_EQ(ReadBytes(files[0]).find("\xD1\x8F"), std::string::npos);

    // The garbled status codes are reported as a situation of the second record.
    const auto reports = ResultFiles("_ae_");
    ASSERT_EQ(reports.size(), 1u);
    const std::string report = ReadBytes(reports[0]);
    EXPECT_NE(report.find(data.records[1][6]), std::string::npos) << report;
    EXPECT_EQ(report.find(data.records[0][6]), std::string::npos) << report;
}

}  // namespace
}  // namespace trv4::test
