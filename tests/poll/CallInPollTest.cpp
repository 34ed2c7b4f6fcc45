// trv4-poll listen, the real program, with simulated meters whose modems call it on loopback:
// each read when due over the connection it made, kept or closed as the list says, strangers
// closed within their time limit, a restart that loses nothing, and a modem that calls twice.

#include <csignal>
#include <regex>

#include "poll/CallInFixture.h"

namespace trv4::test {
namespace {

// Three modems call in, one over IPv6; each meter is read at once, its records stored, and its
// connection closed. They call again and again, and are not read again within their hour.
TEST_F(CallInTest, MetersThatCallInAreReadOnceWithinTheirInterval) {
    WriteListenList("listen_keep = false",
                    CallInTable(7, "M7") + CallInTable(8, "M8") + CallInTable(9, "M9"));
    auto service = Listen();
    std::vector<sim::SimMeter*> callers = {&AddCaller("M7"), &AddCaller("M8"),
                                           &AddCaller("M9", 300ms, 0, "[::1]")};
    for (const int serial : {7, 8, 9}) ASSERT_TRUE(ReadTimes(serial, 1)) << service->Err();
    // Two more calls each, both closed without a reading.
    for (sim::SimMeter* caller : callers)
        EXPECT_TRUE(Eventually([&] { return caller->ConnectionsAccepted() >= 3; }));
    Stop(*service);
    for (const int serial : {7, 8, 9}) {
        EXPECT_EQ(Runs(serial), 1) << serial;
        EXPECT_EQ(Runs(serial, "completed"), 1) << serial;
        EXPECT_EQ(Kept(serial, 0), 12) << serial;
    }
    for (const char* line : {R"(8 call-in://M8@127\.0\.0\.1:\d+: completed)",
                             R"(9 call-in://M9@\[::1\]:\d+: completed)"})
        EXPECT_TRUE(std::regex_search(service->Out(), std::regex(line))) << service->Out();
}

// A kept connection is read again once its interval (2 s) has passed, over the same
// connection, the modem's keep-alive bytes between the readings notwithstanding.
TEST_F(CallInTest, AKeptConnectionIsReadAgainAfterItsInterval) {
    WriteListenList("listen_keep = true", CallInTable(7, "M7", "interval_s = 2"));
    auto service = Listen();
    sim::SimMeter& caller = AddCaller("M7");
    ASSERT_TRUE(ReadTimes(7, 2)) << service->Err();
    Stop(*service);
    EXPECT_EQ(Runs(7, "completed"), Runs(7)) << service->Out();
    EXPECT_EQ(caller.ConnectionsAccepted(), 1);
    EXPECT_EQ(Query("SELECT count(DISTINCT port) FROM runs"), "1");
    EXPECT_EQ(Kept(7, 0), 12);
}

// A modem whose link drops calls again at once: the new connection is kept, and the meter,
// read within its hour, is not read again over it.
TEST_F(CallInTest, AModemThatCallsAgainIsNotReadTwiceWithinItsInterval) {
    WriteListenList("listen_keep = true", CallInTable(7, "M7"));
    auto service = Listen();
    sim::SimMeter& caller = AddCaller("M7", 100ms);
    ASSERT_TRUE(ReadTimes(7, 1)) << service->Err();
    for (int call = 2; call <= 3; ++call) {
        caller.HangUp();
        ASSERT_TRUE(Eventually([&] { return caller.ConnectionsAccepted() == call; }));
        EXPECT_TRUE(Eventually([&] {
            return Query("SELECT state FROM call_in_connections WHERE serial_number = 7") == "idle";
        }));
    }
    std::this_thread::sleep_for(1s);  // time for a wrong reading or close
    EXPECT_EQ(caller.ConnectionsEnded(), 2);
    Stop(*service);
    EXPECT_EQ(Runs(7), 1) << service->Out();
}

// Strangers on the port: an identifier of no meter, a connection that says nothing, and one
// that floods bytes; each is closed within its limit (the identifier's 1 s), the unknown one is
// told once however often it calls, and a meter that calls meanwhile is read.
TEST_F(CallInTest, StrangersAreClosedAndTheServiceGoesOn) {
    WriteListenList("listen_id_timeout_s = 1", CallInTable(7, "M7"));
    auto service = Listen();

    struct Stranger {
        const char* what;
        std::string sends;
    };
    std::string flood(1 << 20, '\0');
    for (std::size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<char>(i * 7919 % 251);
    const Stranger strangers[] = {
        {"unknown identifier", "NOBODY\r\n"},
        {"unknown identifier again", "NOBODY\r\n"},
        {"silence", ""},
        {"garbage", flood},
        {"a line too long", std::string(5000, 'A')},
    };
    for (const Stranger& stranger : strangers) {
        RawClient client(port_);
        ASSERT_TRUE(client.Connected()) << stranger.what;
        client.Send(stranger.sends);
        EXPECT_TRUE(client.ClosedWithin(5s)) << stranger.what;
    }
    {
        // From another address: garbage from the first one was told already.
        RawClient beyondAscii(port_, "127.0.0.9");
        beyondAscii.Send(
            "M\xd0\x9c"
            "7\r\n");
        EXPECT_TRUE(beyondAscii.ClosedWithin(5s));
    }
    AddCaller("M7");
    EXPECT_TRUE(ReadTimes(7, 1)) << service->Err();
    Stop(*service);
    const std::string errors = service->Err();
    std::size_t told = 0;
    for (const std::string& line : Lines(errors)) told += line.find("NOBODY") != std::string::npos;
    EXPECT_EQ(told, 1u) << errors;
    EXPECT_NE(errors.find("sent no identifier within 1 s"), std::string::npos) << errors;
    EXPECT_NE(errors.find("sent no identifier but other bytes"), std::string::npos) << errors;
    // Never raw: what is not printable ASCII is garbage, shown escaped, and no unknown
    // identifier of it is kept.
    EXPECT_NE(errors.find("(\"M\\xD0\")"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("\xd0"), std::string::npos) << errors;
    EXPECT_EQ(Query("SELECT group_concat(identifier) FROM call_in_unknown WHERE kind = 'unknown'"),
              "NOBODY");
    EXPECT_EQ(Runs(7, "completed"), 1);
}

// The service stopped by SIGTERM and started again: what the first one stored stays, and the
// second asks the meter from the store's marks, so only the three new hours come.
TEST_F(CallInTest, ARestartLosesNothing) {
    WriteListenList("listen_keep = false", CallInTable(7, "M7"));
    auto first = Listen();
    sim::SimMeter& caller = AddCaller("M7");
    ASSERT_TRUE(ReadTimes(7, 1)) << first->Err();
    Stop(*first);
    EXPECT_EQ(Kept(7, 0), 12);

    caller.AddRecords(0, 3);
    caller.ClearRecord();
    auto second = Listen();
    ASSERT_TRUE(ReadTimes(7, 2)) << second->Err();
    Stop(*second);
    EXPECT_EQ(Runs(7, "completed"), 2);
    EXPECT_EQ(Kept(7, 0), 15);
    const auto asked = ArchiveRequests(caller);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front().substr(0, 28), "0:V.A(3;2026-12-15,13:00:00;") << asked.front();
}

// Beyond the cap of connections from one address, a new one is closed at once (long before its
// identifier's time limit), and told once; when the others go, a meter is read again.
TEST_F(CallInTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
    WriteListenList("listen_max_identifying_per_address = 2\nlisten_id_timeout_s = 60",
                    CallInTable(7, "M7"));
    auto service = Listen();
    {
        RawClient first(port_), second(port_);
        ASSERT_TRUE(first.Connected() && second.Connected());
        for (int i = 0; i < 2; ++i) {
            RawClient third(port_);
            EXPECT_TRUE(third.ClosedWithin(20s)) << i;
        }
        EXPECT_FALSE(first.ClosedWithin(200ms));
    }
    AddCaller("M7");
    EXPECT_TRUE(ReadTimes(7, 1)) << service->Err();
    Stop(*service);
    std::size_t told = 0;
    for (const std::string& line : Lines(service->Err()))
        told += line.find("listen_max_identifying_per_address (2) reached") != std::string::npos;
    EXPECT_EQ(told, 1u) << service->Err();
}

// SIGTERM in the middle of a reading: the reading stops as trv4-poll's would, is kept as
// stopped, and the service ends with status 0, its port closed.
TEST_F(CallInTest, SigtermStopsTheReadingAndTheService) {
    WriteListenList("", CallInTable(7, "M7"));
    auto service = Listen();
    sim::SimMeter& caller = AddCaller("M7", 60s, 1200);
    ASSERT_TRUE(Eventually([&] { return caller.SignOnsSeen() >= 1; }));
    Stop(*service);
    EXPECT_EQ(Runs(7, "stopped"), 1) << service->Out();
    EXPECT_FALSE(RawClient(port_).Connected());
}

// A modem that calls while its meter's older connection is still open: the newer connection
// takes its place; an idle one is closed at once, one being read only after its reading, which
// is not cut short. The newer one is kept and not read within the meter's interval.
TEST_F(CallInTest, ASecondCallOfOneMeterReplacesTheFirst) {
    struct Case {
        const char* name;
        bool duringReading;
    };
    for (const Case& c : {Case{"while idle", false}, Case{"while being read", true}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(StorePath());
        port_ = static_cast<std::uint16_t>(test::ClosedLoopbackPort());
        WriteListenList("listen_keep = true",
                        CallInTable(7, "M7", "call_in_allow = [\"127.0.0.1/32\", \"::1/128\"]"));
        auto service = Listen();
        // The first modem does not call back within the test; a slow line makes its reading
        // last long enough for the second call to come in the middle of it.
        sim::SimMeter& older = AddCaller("M7", 60s, c.duringReading ? 2400 : 0);
        if (c.duringReading) {
            ASSERT_TRUE(Eventually([&] { return older.SignOnsSeen() >= 1; }));
        } else {
            ASSERT_TRUE(ReadTimes(7, 1)) << service->Err();
        }
        sim::SimMeter& newer = AddCaller("M7", 60s);
        ASSERT_TRUE(Eventually([&] { return newer.ConnectionsAccepted() == 1; }));
        EXPECT_TRUE(Eventually([&] { return older.ConnectionsEnded() == 1; }, 30s));
        ASSERT_TRUE(ReadTimes(7, 1)) << service->Err();
        std::this_thread::sleep_for(1500ms);  // time for a wrong reading or close of the newer one
        EXPECT_EQ(newer.ConnectionsEnded(), 0);
        EXPECT_TRUE(newer.Requests().empty());
        Stop(*service);  // which closes the newer one too
        EXPECT_TRUE(Eventually([&] { return newer.ConnectionsEnded() == 1; }));
        EXPECT_EQ(Runs(7), 1) << service->Out();
        EXPECT_EQ(Runs(7, "completed"), 1) << service->Out();
        meters_.clear();
    }
}

// trv4-poll status with its arguments: exit status and standard output.
struct StatusRun {
    int status;
    std::string out;
    std::string err;
};

StatusRun Status(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"status"};
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess status(kTrv4Poll, all);
    const int code = status.Wait(20s);
    return {code, status.Out(), status.Err()};
}

// What the service sees, in the store and from trv4-poll status: the meter that called is
// idle on its kept connection, the one that never called is disconnected, the strangers are
// counted per attempt (though told once); after SIGTERM the service is stopped and its meters
// disconnected.
TEST_F(CallInTest, TheStatusShowsWhichMetersAreConnectedAndWhoElseCalled) {
    WriteListenList(
        "listen_service = \"box-a\"\nlisten_id_timeout_s = 1",
        CallInTable(7, "M7") + CallInTable(8, "M8") + MeterTable(5, "tcp://127.0.0.1:1"));
    const std::string list = (dir.path() / "meters.toml").string();
    auto service = Listen();
    AddCaller("M7");
    ASSERT_TRUE(ReadTimes(7, 1)) << service->Err();
    for (const char* sends : {"NOBODY\r\n", "NOBODY\r\n", ""}) {
        RawClient stranger(port_);
        stranger.Send(sends);
        EXPECT_TRUE(stranger.ClosedWithin(5s));
    }
    StatusRun running{};
    EXPECT_TRUE(Eventually(
        [&] {
            running = Status({list});
            return Shows(
                       running.out,
                       R"(\n7 +M7 +idle +127\.0\.0\.1:\d+ +\d{4}-\d\d-\d\d \d\d:\d\d:\d\d +\d{4}-[-0-9 :]+ +completed\n)") &&
                   Shows(running.out,
                         R"(unknown +NOBODY +127\.0\.0\.1 +[-0-9 :]+ +[-0-9 :]+ +2\n)") &&
                   Shows(running.out, R"(silent +127\.0\.0\.1 +[-0-9 :]+ +[-0-9 :]+ +1\n)");
        },
        10s))
        << running.out << running.err;
    EXPECT_EQ(running.status, 0) << running.err;
    EXPECT_TRUE(
        Shows(running.out, "box-a: listening on 127\\.0\\.0\\.1:\\d+, \\[::1\\]:\\d+ since "))
        << running.out;
    EXPECT_TRUE(Shows(running.out, "\\n8 +M8 +disconnected +never\\n")) << running.out;
    EXPECT_FALSE(Shows(running.out, "\\n5 ")) << "a meter on a port has no call-in row";
    EXPECT_TRUE(Eventually([&] {
        return Query("SELECT connections || ' ' || identifying FROM call_in_services") == "1 0";
    }));

    EXPECT_TRUE(Shows(running.out, "\\nSERIAL +ID +STATE ")) << "the list's one service";
    // The whole store's tables name each row's service, one service in it or several.
    const StatusRun whole = Status({"--store", StorePath().string()});
    EXPECT_TRUE(Shows(whole.out, "\\nSERVICE +SERIAL +ID +STATE ")) << whole.out;
    EXPECT_TRUE(Shows(whole.out, "\\nbox-a +7 +M7 +idle ")) << whole.out;
    EXPECT_TRUE(Shows(whole.out, "\\nSERVICE +KIND +IDENTIFIER ")) << whole.out;
    EXPECT_TRUE(Shows(whole.out, "\\nbox-a +unknown +NOBODY ")) << whole.out;

    const StatusRun csv = Status({"--store", StorePath().string(), "--csv"});
    EXPECT_EQ(csv.status, 0);
    const auto rows = Lines(csv.out);
    ASSERT_EQ(rows.size(), 3u) << csv.out;
    EXPECT_TRUE(Shows(
        rows[1],
        R"(^"box-a","7","M7","idle","127\.0\.0\.1:\d+","[-0-9 :]+","[-0-9 :]+","completed","[-0-9 :]+"\r?$)"))
        << rows[1];

    Stop(*service);
    const StatusRun stopped = Status({list});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_TRUE(Shows(stopped.out, "box-a: stopped at ")) << stopped.out;
    EXPECT_TRUE(Shows(stopped.out, R"(\n7 +M7 +disconnected +127\.0\.0\.1:\d+ +\d{4})"))
        << stopped.out;
    EXPECT_EQ(Query("SELECT count(*) FROM call_in_connections WHERE state <> 'disconnected'"), "0");
}

// Two boxes' services in one store: each restart replaces only the service's own rows, and a
// service killed without a word is told gone once its rows are older than their refresh allows.
TEST_F(CallInTest, EachServiceReplacesItsOwnRowsAndAGoneOneIsToldByTheirAge) {
    WriteListenList("listen_service = \"box-a\"", CallInTable(7, "M7"));
    const std::uint16_t portB = static_cast<std::uint16_t>(test::ClosedLoopbackPort());
    const std::string listB = (dir.path() / "b.toml").string();
    std::ofstream(listB) << "store = \"readings.sqlite\"\nlisten = \"127.0.0.1:" << portB
                         << "\"\nlisten_service = \"box-b\"\n"
                         << CallInTable(9, "M9");
    auto a = Listen();
    auto b = Listen("b.toml");
    AddCaller("M7");
    sim::MeterConfig nine = SmallMeter(sim::Transport::CallIn);
    nine.callInTarget = "127.0.0.1:" + std::to_string(portB);
    nine.callInId = "M9";
    nine.keepAliveEvery = 1s;
    AddMeter(nine);
    ASSERT_TRUE(ReadTimes(7, 1) && ReadTimes(9, 1)) << a->Err() << b->Err();
    {
        RawClient stranger(port_);
        stranger.Send("NOBODY\r\n");
        EXPECT_TRUE(stranger.ClosedWithin(5s));
    }
    ASSERT_TRUE(Eventually([&] { return Query("SELECT count(*) FROM call_in_unknown") == "1"; }));
    // Killed once it has written its meter idle after the reading.
    ASSERT_TRUE(Eventually([&] {
        return Query("SELECT state FROM call_in_connections WHERE service = 'box-b'") == "idle";
    }));
    b->Signal(SIGKILL);
    b->Wait(10s);
    // As if its refresh had not come for ten minutes.
    {
        sqlite3* db = nullptr;
        sqlite3_open(StorePath().c_str(), &db);
        sqlite3_busy_timeout(db, 5000);
        for (const char* table : {"call_in_services", "call_in_connections"})
            sqlite3_exec(db,
                         (std::string("UPDATE ") + table +
                          " SET updated = datetime(updated, '-10 minutes') WHERE service = 'box-b'")
                             .c_str(),
                         nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    const StatusRun all = Status({"--store", StorePath().string()});
    EXPECT_EQ(all.status, 1);
    EXPECT_TRUE(Shows(all.out, "box-a: listening on ")) << all.out;
    EXPECT_TRUE(Shows(all.out, "box-b: not refreshed since .*: the service is gone")) << all.out;
    EXPECT_TRUE(Shows(all.out, R"(\nbox-a +7 +M7 +idle )")) << all.out;
    EXPECT_TRUE(Shows(all.out, R"(\nbox-b +9 +M9 +idle )")) << all.out;
    EXPECT_EQ(Status({(dir.path() / "meters.toml").string()}).status, 0);

    // box-a again: its stranger is gone with its old rows, box-b's rows stay as they were.
    Stop(*a);
    const std::string oldB =
        Query("SELECT state || updated FROM call_in_connections WHERE service = 'box-b'");
    a = Listen();
    EXPECT_TRUE(Eventually([&] {
        return Query("SELECT count(*) FROM call_in_unknown") == "0" &&
               Query("SELECT stopped IS NULL FROM call_in_services WHERE service = 'box-a'") == "1";
    }));
    EXPECT_EQ(Query("SELECT state || updated FROM call_in_connections WHERE service = 'box-b'"),
              oldB);
    Stop(*a);
}

// What trv4-poll status refuses, with trv4-poll's exit statuses.
TEST_F(CallInTest, TheStatusCommandRefusesWhatItCannotShow) {
    WriteListenList("", CallInTable(7, "M7"));
    std::ofstream(dir.path() / "not-a-store.sqlite") << "these are not the bytes of a database";
    std::ofstream(dir.path() / "bad.toml") << "listen = 5\n";
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {"a list whose store is not there yet",
         {(dir.path() / "meters.toml").string()},
         4,
         "does not exist"},
        {"no such store", {"--store", (dir.path() / "none.sqlite").string()}, 4, "does not exist"},
        {"a file that is no store",
         {"--store", (dir.path() / "not-a-store.sqlite").string()},
         4,
         "not-a-store.sqlite"},
        {"a bad list", {(dir.path() / "bad.toml").string()}, 2, "bad.toml:1:"},
        {"neither list nor store", {}, 2, "status takes either a LIST or --store FILE"},
        {"both",
         {(dir.path() / "meters.toml").string(), "--store", "x.sqlite"},
         2,
         "status takes either"},
    };
    for (const auto& c : cases) {
        const StatusRun run = Status(c.args);
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << "\n" << run.err;
        EXPECT_TRUE(run.out.empty()) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(StorePath())) << "status made a store";
}

// Socket activation as systemd's socket unit does it: systemd-socket-activate listens on
// 127.0.0.1 and ::1, starts the service at the first call with the two sockets, and the
// service reads both meters over them; the list's own listen address is left closed.
TEST_F(CallInTest, TheSocketsOfTheServiceManagerAreListenedOn) {
    const std::uint16_t listed = static_cast<std::uint16_t>(test::ClosedLoopbackPort());
    WriteList("listen = \"127.0.0.1:" + std::to_string(listed) + "\"\nlisten_keep = false\n" +
              CallInTable(7, "M7") + CallInTable(8, "M8"));
    const std::string port = std::to_string(port_);
    ChildProcess service(TRV4_SOCKET_ACTIVATE,
                         {"-l", "127.0.0.1:" + port, "-l", "[::1]:" + port, kTrv4Poll, "listen",
                          (dir.path() / "meters.toml").string()});
    ASSERT_TRUE(Eventually([&] { return service.Err().find("as 4.") != std::string::npos; }))
        << service.Err();
    AddCaller("M7");
    AddCaller("M8", 300ms, 0, "[::1]");
    ASSERT_TRUE(ReadTimes(7, 1) && ReadTimes(8, 1)) << service.Err();
    for (const std::string& where : {"127.0.0.1:" + port, "[::1]:" + port})
        EXPECT_NE(service.Err().find("listening on " + where + " (passed by the service manager)"),
                  std::string::npos)
            << service.Err();
    EXPECT_FALSE(RawClient(listed).Connected());
    Stop(service);
    EXPECT_EQ(Runs(7, "completed"), 1);
    EXPECT_EQ(Runs(8, "completed"), 1);
}

// A socket unit that passes something else than a listening TCP socket is refused at once.
TEST_F(CallInTest, APassedSocketThatIsNoTcpListenerIsRefused) {
    WriteListenList("", CallInTable(7, "M7"));
    const std::string port = std::to_string(port_);
    ChildProcess service(TRV4_SOCKET_ACTIVATE, {"--datagram", "-l", "127.0.0.1:" + port, kTrv4Poll,
                                                "listen", (dir.path() / "meters.toml").string()});
    ASSERT_TRUE(Eventually([&] { return service.Err().find("as 3.") != std::string::npos; }));
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(udp, "x", 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(udp);
    EXPECT_EQ(service.Wait(10s), 2);
    EXPECT_NE(service.Err().find("descriptor 3 passed by the service manager is not a listening "
                                 "TCP socket"),
              std::string::npos)
        << service.Err();
    EXPECT_FALSE(std::filesystem::exists(StorePath()));
}

// Five meters from one simulator process (trv4-sim --count), their first calls spread over
// 200 ms: each says its own identifier, is read once over its own connection and stored with
// data of its own (each its own seed); SIGTERM ends the simulator and every call with it. The
// simulator starts with too low a limit of open files for five, and raises it itself.
TEST_F(CallInTest, OneSimulatorCallsInAsManyMeters) {
    constexpr int kMeters = 5;
    std::string tables;
    for (int n = 1; n <= kMeters; ++n) tables += CallInTable(n, "M000" + std::to_string(n));
    WriteListenList("listen_keep = true", tables);
    auto service = Listen();
    const std::string target = "127.0.0.1:" + std::to_string(port_);
    ChildProcess simulator(
        kTrv4Sim,
        {"--call-in", target, "--id", "M", "--count", std::to_string(kMeters), "--ramp", "200",
         "--speed", "0", "--delay", "2", "--records", "12,5,3,4", "--archive-end",
         "2026-12-15,13:00:00", "--keep-alive", "1000"},
        LowDescriptorLimit());
    for (int n = 1; n <= kMeters; ++n)
        ASSERT_TRUE(ReadTimes(n, 1)) << service->Err() << simulator.Err();

    std::vector<std::string> expected;
    for (int n = 1; n <= kMeters; ++n)
        expected.push_back("call-in to " + target + " as M000" + std::to_string(n));
    EXPECT_EQ(Lines(simulator.Out()), expected);
    const std::string told = service->Err();
    for (int n = 1; n <= kMeters; ++n) {
        const std::regex call(R"(127\.0\.0\.1:\d+: "M000)" + std::to_string(n) +
                              R"(" called in, meter )" + std::to_string(n) + "\n");
        EXPECT_EQ(std::distance(std::sregex_iterator(told.begin(), told.end(), call),
                                std::sregex_iterator()),
                  1)
            << told;
    }
    EXPECT_EQ(Query("SELECT count(DISTINCT port) FROM runs"), std::to_string(kMeters));
    // The newest hour of every meter: as many different records as meters.
    EXPECT_EQ(Query("SELECT count(DISTINCT fields) FROM (SELECT group_concat(text, ';') AS fields "
                    "FROM (SELECT meter_id, text FROM record_values WHERE archive = 0 AND "
                    "record_time = '2026-12-15 13:00:00' ORDER BY meter_id, position) "
                    "GROUP BY meter_id)"),
              std::to_string(kMeters));

    simulator.Signal(SIGTERM);
    EXPECT_EQ(simulator.Wait(10s), 0) << simulator.Err();
    Stop(*service);
    for (int n = 1; n <= kMeters; ++n) {
        EXPECT_EQ(Runs(n, "completed"), 1) << n << service->Out();
        EXPECT_EQ(Kept(n, 0), 12) << n;
    }
}

}  // namespace
}  // namespace trv4::test
