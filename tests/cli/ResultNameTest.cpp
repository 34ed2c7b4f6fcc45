#include <regex>

#include "cli/Trv4ReadFixture.h"

namespace trv4::test {
namespace {

// Readings of one meter number in the same second, in two processes at once: every reading
// keeps its own file, the later ones with _2, _3 in their names.
TEST_F(Trv4ReadTest, ReadingsInTheSameSecondKeepEveryFile) {
    sim::SimMeter other(SmallMeter());
    constexpr int kRounds = 3;
    std::vector<std::string> printed;
    for (int round = 0; round < kRounds; ++round) {
        auto first = Run(ReadingArgs({"current"}));
        std::vector<std::string> args = ReadingArgs({"current"});
        args[1] = other.DevicePath();
        auto second = Run(args);
        ASSERT_EQ(first->Wait(), 0) << first->Err();
        ASSERT_EQ(second->Wait(), 0) << second->Err();
        printed.push_back(Lines(first->Out()).back());
        printed.push_back(Lines(second->Out()).back());
    }
    const auto files = Files("_curr");
    EXPECT_EQ(files.size(), 2u * kRounds);
    std::sort(printed.begin(), printed.end());
    EXPECT_EQ(std::unique(printed.begin(), printed.end()), printed.end());
    for (const auto& file : files) {
        // Every name is a reading's name, perhaps with its number: 007_curr_yymmdd_hhnnss[_N].
        const std::string name = file.filename().string();
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(007_curr_\d{6}_\d{6}(_\d+)?\.txt)")))
            << name;
        EXPECT_NE(ReadBytes(file).find("\r\n"), std::string::npos);
    }
}

}  // namespace
}  // namespace trv4::test
