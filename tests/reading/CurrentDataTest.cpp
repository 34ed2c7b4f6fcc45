#include "ReadingTestSupport.h"

namespace trv4::test {
namespace {

// Rows in the order of the tab, with the values the meter is given.
void SetMeterValues(sim::SimMeter& sim) {
    sim.SetValue("1:400.0", {"2026-12-15,13:05:00"});
    sim.SetValue("2:190.0", {"V1.07"});
    sim.SetValue("2:177.0", {"101.325"});
    sim.SetValue("2:178.0", {"-3.50"});
    sim.SetValue("2:179.0", {" 12.75 "});  // blanks are the meter's own and stay
    sim.SetValue("2:173.0", {"1", "m3", "4567.891"});
    sim.SetValue("2:17A.0", {"4321.000"});
}

std::vector<std::string> ReadCommandsSent(const sim::SimMeter& sim) {
    std::vector<std::string> reads;
    for (const auto& kind : Describe(sim.Requests())) {
        if (kind.starts_with("R1 ")) reads.push_back(kind.substr(3));
    }
    return reads;
}

const std::vector<std::string> kRowReads = {"1:400.0(1)", "2:190.0(1)", "2:177.0(1)", "2:178.0(1)",
                                            "2:179.0(1)", "2:173.0(1)", "2:17A.0(1)"};

TEST_F(ReadingTest, ReadsTheSevenValuesIntoLabelsAndFile) {
    auto& sim = StartMeter();
    SetMeterValues(sim);
    window.memo = {"an archive listing from before"};

    procedures.ReadCurrentData();

    const std::array<std::string, 7> expected = {
        "2026-12-15,13:05:00", "V1.07", "101.325", "-3.50", " 12.75 ", "4567.891", "4321.000"};
    EXPECT_EQ(window.values, expected);
    EXPECT_EQ(context.Result.values, expected);  // what the file is written from
    EXPECT_TRUE(context.Result.listing.empty());
    EXPECT_EQ(ReadCommandsSent(sim), kRowReads);
    EXPECT_TRUE(window.errors.empty());
    EXPECT_TRUE(window.memo.empty());
    EXPECT_EQ(window.panel2History,
              (std::vector<std::string>{"Выполняется чтение текущих данных...",
                                        "Чтение текущих данных завершено."}));
    EXPECT_EQ(window.panels[0], "00:00:05");
    EXPECT_EQ(window.panels[1], "");
    EXPECT_EQ(window.title, "TRV4_Monitor");
    EXPECT_EQ(window.actions, (std::vector<ReadAction>{ReadAction::Stop, ReadAction::Start}));
    EXPECT_EQ(ResultBytes("_curr"), CurrentDataFile(expected));

    // Twelve lines, the values starting in column 26 (the longest caption has 24 characters).
    const std::string bytes = ResultBytes("_curr");
    EXPECT_NE(bytes.find(sim::ToCp1251("Текущая температура, °С: -3.50\r\n")), std::string::npos);
    EXPECT_NE(bytes.find(sim::ToCp1251("           Дата и время: 2026")), std::string::npos);
}

// Rows that fail show ERROR and the reading goes on; replies without the field give empty text.
TEST_F(ReadingTest, FailedRowsShowErrorAndShortRepliesEmptyText) {
    auto& sim = StartMeter();
    SetMeterValues(sim);
    sim.SetReply("2:190.0", sim::DataReply("2:190.0(V1.07"));  // "(" without ")"
    sim.SetValue("2:173.0", {"1", "m3"});                      // no third field
    sim.InjectFault(FaultOn(sim::FaultKind::Silence, "2:178.0", 3));
    sim.InjectFault(FaultOn(sim::FaultKind::Nak, "2:17A.0", 3));

    procedures.ReadCurrentData();

    const std::array<std::string, 7> expected = {
        "2026-12-15,13:05:00", "", "101.325", "ERROR", " 12.75 ", "", "ERROR"};
    EXPECT_EQ(window.values, expected);
    EXPECT_TRUE(window.errors.empty());
    EXPECT_EQ(window.panels[2], "Чтение текущих данных завершено.");
    EXPECT_EQ(ResultBytes("_curr"), CurrentDataFile(expected));

    // Three tries for each failing row, then on to the next.
    std::vector<std::string> expectedReads = kRowReads;
    expectedReads.insert(expectedReads.begin() + 3, 2, "2:178.0(1)");
    expectedReads.insert(expectedReads.end(), 2, "2:17A.0(1)");
    EXPECT_EQ(ReadCommandsSent(sim), expectedReads);
}

// Stop after the third row: the rows after it end at once with ERROR, no message box.
TEST_F(ReadingTest, StopDuringTheRows) {
    auto& sim = StartMeter();
    SetMeterValues(sim);
    onProcessMessages = [&] {
        if (!window.values[2].empty()) context.Exchange.StopRequested = true;
    };

    procedures.ReadCurrentData();

    const std::array<std::string, 7> expected = {
        "2026-12-15,13:05:00", "V1.07", "101.325", "ERROR", "ERROR", "ERROR", "ERROR"};
    EXPECT_EQ(window.values, expected);
    EXPECT_TRUE(window.errors.empty());
    EXPECT_EQ(window.panels[2], "Чтение текущих данных прервано пользователем.");
    EXPECT_EQ(ResultBytes("_curr"), CurrentDataFile(expected));
    EXPECT_LE(ReadCommandsSent(sim).size(), 4u);
}

}  // namespace
}  // namespace trv4::test
