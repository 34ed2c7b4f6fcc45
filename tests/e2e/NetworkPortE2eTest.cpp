// The window reading a meter behind a serial device server whose address the engineer types.

#include <QLineEdit>

#include "E2eFixture.h"
#include "ports/RecentAddresses.h"

namespace trv4::test {
namespace {

TEST_F(E2eTest, ATypedNetworkAddressIsReadLikeAPortAndOfferedAfterwards) {
    sim::MeterConfig config = SmallMeter();
    config.transport = sim::Transport::Rfc2217;
    sim::SimMeter& meter = Meter(config);
    meter.SetValue("2:190.0", {"1.27"});
    const std::string address = meter.DevicePath();

    MainWindow& w = Prepared(0);
    EXPECT_LT(w.portCombo->findText(QString::fromStdString(address)), 0);
    w.portCombo->lineEdit()->clear();
    QTest::keyClicks(w.portCombo->lineEdit(), QString::fromStdString(address));
    ClickStart(w);

    EXPECT_TRUE(errors.empty()) << errors.front().text.toStdString();
    EXPECT_EQ(w.valueLabels[1]->text().toStdString(), "1.27");
    EXPECT_EQ(ResultFiles("_curr").size(), 1u);
    const auto log = LogListItems(w);
    ASSERT_FALSE(log.empty());
    // Each line: the time, the address as typed, the direction, the bytes.
    for (const auto& line : log) {
        EXPECT_TRUE(Contains(line, " " + address + " <-- ") ||
                    Contains(line, " " + address + " --> "))
            << line;
    }
    EXPECT_EQ(meter.Rfc2217Seen().violations, 0);

    // Offered in the list from now on, as it drops down and in the next window; the typed
    // text stays.
    w.portCombo->showPopup();
    EXPECT_GE(w.portCombo->findText(QString::fromStdString(address)), 0);
    w.portCombo->hidePopup();
    EXPECT_EQ(w.PortNameText(), address);
    EXPECT_EQ(LoadRecentAddresses(DefaultRecentAddressesFile()), std::vector<std::string>{address});
    MainWindow next;
    EXPECT_GE(next.portCombo->findText(QString::fromStdString(address)), 0);
}

// «ВСЕ АРХИВЫ» from a typed address with its link's allowance: the four sessions over one
// connection, and the address offered again as typed, allowance and all.
TEST_F(E2eTest, AllArchivesOfANetworkMeterGoOverOneConnection) {
    sim::MeterConfig config = SmallMeter();
    config.transport = sim::Transport::Tcp;
    sim::SimMeter& meter = Meter(config);
    const std::string address = meter.DevicePath() + "?allowance=800";

    MainWindow& w = Prepared(1);
    w.portCombo->lineEdit()->clear();
    QTest::keyClicks(w.portCombo->lineEdit(), QString::fromStdString(address));
    QTest::mouseClick(w.allArchivesCheck, Qt::LeftButton);
    ClickStart(w);

    EXPECT_TRUE(errors.empty()) << errors.front().text.toStdString();
    for (const char* kind : {"_h", "_d", "_m", "_c"}) EXPECT_EQ(ResultFiles(kind).size(), 1u);
    EXPECT_EQ(meter.ConnectionsAccepted(), 1);
    EXPECT_EQ(meter.BreaksSeen(), 8);  // each archive's end, the break sent twice
    EXPECT_EQ(LoadRecentAddresses(DefaultRecentAddressesFile()), std::vector<std::string>{address});
}

}  // namespace
}  // namespace trv4::test
