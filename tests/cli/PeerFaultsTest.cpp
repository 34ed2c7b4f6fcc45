// trv4-read against a meter that does not play fair: an archive that never ends, a reply whose
// block check is wrong.

#include "Trv4ReadFixture.h"

namespace trv4::test {
namespace {

using sim::ToCp1251;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A record made up for every ACK: the reading ends after the count and the hour's one more,
// with its own text, the break sent; the file holds the records up to there.
TEST_F(Trv4ReadTest, AnEndlessArchiveEndsAtItsCountWithTheBreak) {
    Meter().MakeEndless(0);
    auto child = Run(ReadingArgs({"hourly", "--quiet"}));
    ASSERT_EQ(child->Wait(std::chrono::seconds(20)), 1) << child->Err();
    const std::string text = "Записей месячного почасового архива больше объявленного числа!";
    EXPECT_EQ(child->Err(), text + "\n");
    EXPECT_GE(Meter().BreaksSeen(), 2);
    const auto files = Files("_h");
    ASSERT_EQ(files.size(), 1u);
    const std::string file = ReadBytes(files[0]);
    // Five announced and one the hour may add: the sixth record is the last.
    EXPECT_EQ(Meter().ArchiveCopy(0).records.size(), 7u);
    EXPECT_TRUE(Contains(file, ToCp1251(Meter().ArchiveCopy(0).records[5][6])));
    EXPECT_FALSE(Contains(file, ToCp1251(Meter().ArchiveCopy(0).records[6][6])));
    const std::string log = ReadBytes(dir.path() / "TRV4_Monitor.log");
    EXPECT_TRUE(Contains(log, "<SOH>B0<STX><ETX>s")) << log;
}

struct BlockCheckCase {
    const char* what;
    std::vector<std::string> extra;
    std::vector<std::string> environment;
    const char* pressure;  // as printed
};

// By default a value is shown as it came, as a person watching the window judges it; the option
// or the setting has a reply with a wrong block check asked again.
TEST_F(Trv4ReadTest, AWrongBlockCheckIsTakenOnlyWhenNotVerified) {
    const BlockCheckCase cases[] = {
        {"by default", {}, {}, "555.555"},
        {"--verify-block-check", {"--verify-block-check"}, {}, "101.32"},
        {"TRV4_BLOCK_CHECK=verify", {}, {"TRV4_BLOCK_CHECK=verify"}, "101.32"},
    };
    Meter().SetValue("2:177.0", {"101.32"});
    for (const BlockCheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string spoilt = sim::DataReply("2:177.0(555.555)");
        spoilt.back() = static_cast<char>(spoilt.back() ^ 0x5A);
        Meter().ClearFaults();
        Meter().SetReply("2:177.0", spoilt, 1);
        std::vector<std::string> args = {"current"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ChildProcess::Options options;
        options.environment = c.environment;
        auto child = Run(ReadingArgs(args), options);
        ASSERT_EQ(child->Wait(), 0) << child->Err();
        const auto out = Lines(child->Out());
        ASSERT_GE(out.size(), 3u) << child->Out();
        EXPECT_TRUE(Contains(out[2], std::string(": ") + c.pressure)) << out[2];
    }
}

}  // namespace
}  // namespace trv4::test
