// trv4-poll listen facing peers that are not what they say: address blocks for the list and
// each meter, an impostor with a meter's identifier, and strangers that hold connections.

#include <algorithm>

#include "poll/CallInFixture.h"

namespace trv4::test {
namespace {

// The list's blocks: a connection from outside listen_allow is closed before anything is read,
// a meter's identifier from outside its call_in_allow is refused and told, and from inside it
// the meter is read. A list without listen_allow says once what it takes.
TEST_F(CallInTest, TheListsBlocksDecideWhoMayCall) {
    WriteListenList(
        "listen_allow = [\"127.0.0.1/32\", \"127.0.0.8/32\", \"::1/128\"]\n"
        "listen_id_timeout_s = 60",
        CallInTable(7, "M7") + CallInTable(8, "M8", "call_in_allow = [\"127.0.0.8/32\"]"));
    auto service = Listen();
    {
        RawClient outside(port_, "127.0.0.5");
        ASSERT_TRUE(outside.Connected());
        outside.Send("M7\r\n");
        EXPECT_TRUE(outside.ClosedWithin(2s));
    }
    AddCaller("M8", 300ms, 0, "127.0.0.1", "127.0.0.1");
    EXPECT_TRUE(Eventually([&] {
        return service->Err().find("identifier \"M8\" of meter 8 from outside its call_in_allow") !=
               std::string::npos;
    })) << service->Err();
    AddCaller("M8", 300ms, 0, "127.0.0.1", "127.0.0.8");
    AddCaller("M7", 300ms, 0, "127.0.0.1", "127.0.0.1");
    ASSERT_TRUE(ReadTimes(8, 1) && ReadTimes(7, 1)) << service->Err();
    // Both refusals among the strangers, as the store keeps them and trv4-poll status shows.
    std::string status;
    EXPECT_TRUE(Eventually([&] {
        status = StatusOfStore();
        return Shows(status, R"(\n\S+ +outside-allow +127\.0\.0\.5 +[-0-9 :]+ +[-0-9 :]+ +1\n)") &&
               Shows(status,
                     R"(\n\S+ +not-allowed +M8 +127\.0\.0\.1 +[-0-9 :]+ +[-0-9 :]+ +\d+\n)");
    })) << status;
    Stop(*service);
    const std::string errors = service->Err();
    EXPECT_NE(errors.find("127.0.0.5: not in listen_allow: closed"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("\"M7\" called in, meter 7\n127.0.0.5"), std::string::npos);
    EXPECT_EQ(errors.find("has no listen_allow"), std::string::npos) << errors;
    EXPECT_TRUE(Shows(service->Out(), R"(8 call-in://M8@127\.0\.0\.8:\d+: completed)"))
        << service->Out();
    EXPECT_EQ(Runs(8), 1);

    WriteListenList("", CallInTable(7, "M7"));
    auto defaults = Listen();
    Stop(*defaults);
    std::size_t told = 0;
    for (const std::string& line : Lines(defaults->Err()))
        told += line.find("the list has no listen_allow: calls are taken from loopback, private") !=
                std::string::npos;
    EXPECT_EQ(told, 1u) << defaults->Err();
}

// An impostor that sends a meter's identifier: it does not close the real modem's open
// connection, and over a call-in connection of a meter without call_in_allow the list's own
// access code is never sent (the reading says why); with call_in_allow it is.
TEST_F(CallInTest, AnImpostorNeitherReplacesTheModemNorGetsTheListsCode) {
    const std::string code = "access_code = \"12345\"";
    WriteListenList("listen_keep = true",
                    CallInTable(7, "M7", code) + CallInTable(8, "M8") +
                        CallInTable(9, "M9", code + "\ncall_in_allow = [\"127.0.0.1/32\"]"));
    auto service = Listen();
    sim::SimMeter& seven = AddCaller("M7", 60s, 0, "127.0.0.1", "", {"12345"});
    sim::SimMeter& eight = AddCaller("M8", 60s);
    sim::SimMeter& nine = AddCaller("M9", 60s, 0, "127.0.0.1", "", {"12345"});
    ASSERT_TRUE(ReadTimes(7, 1) && ReadTimes(8, 1) && ReadTimes(9, 1)) << service->Err();
    ASSERT_TRUE(Eventually([&] {
        return Query("SELECT state FROM call_in_connections WHERE serial_number = 8") == "idle";
    }));
    {
        RawClient impostor(port_, "127.0.0.5");
        impostor.Send("M8\r\n");
        EXPECT_TRUE(impostor.ClosedWithin(5s));
    }
    std::this_thread::sleep_for(500ms);  // time for a wrong close
    EXPECT_EQ(eight.ConnectionsEnded(), 0);
    Stop(*service);
    const auto codes = seven.CodesSeen();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "12345"), 0);
    EXPECT_FALSE(codes.empty());
    const auto nineCodes = nine.CodesSeen();
    EXPECT_GT(std::count(nineCodes.begin(), nineCodes.end(), "12345"), 0);
    EXPECT_EQ(Runs(7, "failed"), 1);
    EXPECT_EQ(Runs(9, "completed"), 1);
    EXPECT_TRUE(Shows(service->Out(),
                      R"(7 call-in://M7@127\.0\.0\.1:\d+: failed: the meter refused the standard )"
                      R"(access codes, and the list's access_code is not sent over a call-in )"
                      R"(connection of a meter without call_in_allow)"))
        << service->Out();
    EXPECT_NE(service->Err().find("\"M8\" called in while meter 8's connection from 127.0.0.1:"),
              std::string::npos)
        << service->Err();
}

// Strangers that connect and say nothing, from several addresses, again and again: they have a
// budget of their own (the oldest gives way), so a meter that calls is read at once.
TEST_F(CallInTest, SilentStrangersCannotKeepAMeterOut) {
    WriteListenList(
        "listen_max_identifying = 4\nlisten_max_identifying_per_address = 2\n"
        "listen_max_connections = 1\nlisten_id_timeout_s = 60",
        CallInTable(7, "M7"));
    auto service = Listen();
    std::vector<std::unique_ptr<RawClient>> strangers;
    for (const char* from : {"127.0.0.11", "127.0.0.11"})
        strangers.push_back(std::make_unique<RawClient>(port_, from));
    {
        RawClient third(port_, "127.0.0.11");  // beyond its address's share
        EXPECT_TRUE(third.ClosedWithin(5s));
    }
    for (const char* from : {"127.0.0.12", "127.0.0.12", "127.0.0.13", "127.0.0.13"})
        strangers.push_back(std::make_unique<RawClient>(port_, from));
    // The oldest two made room for the newer ones.
    EXPECT_TRUE(strangers[0]->ClosedWithin(5s));
    EXPECT_TRUE(strangers[1]->ClosedWithin(5s));
    AddCaller("M7");
    EXPECT_TRUE(Eventually([&] { return Runs(7) >= 1; }, 5s)) << service->Err();
    EXPECT_FALSE(strangers.back()->ClosedWithin(100ms));
    Stop(*service);
    EXPECT_NE(service->Err().find("listen_max_identifying (4) reached: the connection waiting "
                                  "longest for its identifier is closed"),
              std::string::npos)
        << service->Err();
}

}  // namespace
}  // namespace trv4::test
