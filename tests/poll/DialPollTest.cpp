// trv4-poll calling dial-up meters through simulated GSM modems on pseudo-terminals, in one
// simulated GSM network: the same readings as over a cable, a carrier lost mid-archive, a
// pool of modems with busy and unanswered meters, a modem at fault, the hang-up and a stop.

#include <csignal>
#include <map>
#include <regex>

#include "common/Eventually.h"
#include "common/LogStamps.h"
#include "poll/PollFixture.h"
#include "protocol/Cp1251.h"
#include "sim/GsmNetwork.h"
#include "sim/SimModem.h"

namespace trv4::test {
namespace {

using namespace std::chrono_literals;
using sim::CallEnd;
using sim::DialRoute;
using sim::NetworkCall;

std::string Number(int meter) {
    return "+7900000000" + std::to_string(meter);
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Result file bytes with the moments that differ between two readings (the reading's own date,
// the meter's clock) blotted out.
std::string MaskedMoments(const std::string& bytes) {
    static const std::regex moment(R"(\d{2,4}[-.:]\d{2}[-.:]\d{2,4}([ ,]\d{2}:\d{2}(:\d{2})?)?)");
    return std::regex_replace(bytes, moment, "#");
}

// The result files under a folder by their kind ("curr", "h", "ae", ...), masked.
std::map<std::string, std::string> ResultFiles(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || !name.ends_with(".txt")) continue;
        const std::size_t kind = name.find('_') + 1;
        std::ifstream in(entry.path(), std::ios::binary);
        files[name.substr(kind, name.find('_', kind) - kind)] =
            MaskedMoments(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    return files;
}

class DialPollTest : public PollTest {
protected:
    static sim::ModemConfig QuickModem() {
        sim::ModemConfig modem;
        modem.callSetup = 100ms;
        modem.noAnswerAfter = 200ms;
        modem.guardTime = 200ms;
        return modem;
    }

    sim::SimModem& AddModem(const sim::ModemConfig& config = QuickModem()) {
        modems_.push_back(std::make_unique<sim::SimModem>(network, config));
        return *modems_.back();
    }

    static std::string ModemTable(const sim::SimModem& modem, const std::string& extra = "") {
        return "[[modem]]\nport = \"" + modem.DevicePath() + "\"\n" + extra + "\n";
    }
    static std::string DialTable(int serial, const std::string& extra = "") {
        return "[[meter]]\nserial = " + std::to_string(serial) + "\nyear = 2020\ndial = \"" +
               Number(serial) + "\"\n" + extra + "\n";
    }

    // Every row of a query whose one column is named row, one a line.
    static std::string Rows(const std::filesystem::path& store, const std::string& sql) {
        return QueryStore(store, "SELECT group_concat(row, char(10)) FROM (" + sql + ")");
    }
    std::string Rows(const std::string& sql) const { return Rows(StorePath(), sql); }

    // Per meter in serial order, the results of its calls, e.g. "busy,connected".
    std::string CallsByMeter() const {
        return Rows(
            "SELECT group_concat(result) AS row FROM (SELECT serial_number, calls.result FROM "
            "calls "
            "JOIN runs USING (run_id) JOIN meters USING (meter_id) ORDER BY call_id) "
            "GROUP BY serial_number ORDER BY serial_number");
    }

    // What the store keeps of a reading, whatever carried it; the meter's clock masked.
    static std::string StoreContents(const std::filesystem::path& store) {
        const auto rows = [&](const std::string& sql) { return Rows(store, sql); };
        return rows(
                   "SELECT archive || '|' || record_time || '|' || record_number || '|' || "
                   "position || '|' || coalesce(name, '') || '|' || text AS row "
                   "FROM archive_values ORDER BY archive, record_time, record_number, position") +
               "\n" +
               rows(
                   "SELECT archive || '|' || record_time || '|' || abnormal AS row "
                   "FROM archive_records ORDER BY 1") +
               "\n" +
               rows(
                   "SELECT archive || '|' || result || '|' || announced || '|' || received "
                   "AS row FROM run_archives ORDER BY archive") +
               "\n" +
               rows(
                   "SELECT archive || '|' || complete_up_to AS row FROM archive_marks "
                   "ORDER BY archive") +
               "\n" +
               MaskedMoments(rows("SELECT position || '|' || caption || '|' || text AS row "
                                  "FROM current_values ORDER BY position")) +
               "\n" +
               rows(
                   "SELECT serial_number || '|' || result AS row FROM runs JOIN meters "
                   "USING (meter_id)");
    }

    sim::GsmNetwork network;  // before the modems, which it outlives
    std::vector<std::unique_ptr<sim::SimModem>> modems_;
};

// The same meter polled over a cable and through a modem: the same store, the same files;
// one call, hung up with the escape and ATH.
TEST_F(DialPollTest, ADialledMeterGivesTheStoreAndFilesOfTheSameMeterOnACable) {
    sim::SimMeter& cable = AddMeter(SmallMeter());
    network.AddMeter(Number(7), SmallMeter());
    sim::SimModem& modem = AddModem();

    TempFolder cableDir("trv4-poll-cable");
    const auto cableList = cableDir.path() / "meters.toml";
    std::ofstream(cableList) << "store = \"readings.sqlite\"\nresult_folder = \"results\"\n"
                             << MeterTable(7, cable.DevicePath());
    ChildProcess cabled(kTrv4Poll, {cableList.string()});
    ASSERT_EQ(cabled.Wait(), 0) << cabled.Out() << cabled.Err();

    WriteList("result_folder = \"results\"\n" + ModemTable(modem) + DialTable(7));
    auto poll = Poll();
    ASSERT_EQ(poll->Wait(), 0) << poll->Out() << poll->Err();
    EXPECT_TRUE(Has(poll->Out(),
                    "7 dial +79000000007: completed; current, hourly +12, daily +5, monthly +3, "
                    "changes +4; call: connected on " +
                        modem.DevicePath() + " for 00:00:"))
        << poll->Out();

    const std::string dialled = StoreContents(StorePath());
    EXPECT_EQ(dialled, StoreContents(cableDir.path() / "readings.sqlite"));
    EXPECT_TRUE(Has(dialled, "0|2026-12-15 13:00:00|0|")) << dialled;
    EXPECT_EQ(QueryStore(cableDir.path() / "readings.sqlite", "SELECT count(*) FROM calls"), "0");
    EXPECT_EQ(Query("SELECT modem || ' ' || number || ' ' || result || ' ' || modem_reply || ' ' "
                    "|| (connected IS NOT NULL) || ' ' || (length_ms > 0) FROM calls"),
              modem.DevicePath() + " +79000000007 connected CONNECT 9600 1 1");
    // The call lies within its run.
    EXPECT_EQ(Query("SELECT count(*) FROM calls JOIN runs USING (run_id) "
                    "WHERE placed >= started AND substr(calls.ended, 1, 19) <= runs.ended"),
              "1");

    const auto cableFiles = ResultFiles(cableDir.path() / "results");
    EXPECT_EQ(cableFiles.size(), 6u);
    EXPECT_EQ(ResultFiles(dir.path() / "results"), cableFiles);

    const std::vector<NetworkCall> calls = network.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].end, CallEnd::Ath);
    EXPECT_FALSE(modem.CallUp());
    // The exchange log has the call's dialog, its hang-up and its length.
    std::ifstream logFile(dir.path() / "results" / "TRV4_Monitor.log", std::ios::binary);
    const std::string log(std::istreambuf_iterator<char>(logFile), {});
    for (const std::string note :
         {" --- ATD+79000000007\r", " --- CONNECT 9600\r", " --- +++\r", " --- ATH\r"})
        EXPECT_TRUE(Has(log, modem.DevicePath() + note)) << note << "\n" << log;
    EXPECT_TRUE(Has(log, Utf8ToCp1251(", завершён\r"))) << log;
}

// The carrier goes a dozen records into the hourly archive: the reading fails and says why,
// the records read are kept, the modem is back in command mode; the next poll fills the rest.
TEST_F(DialPollTest, ACarrierLostMidArchiveKeepsTheRecordsReadAndTheNextPollFillsTheRest) {
    sim::MeterConfig meter = SmallMeter();
    meter.recordCounts = {48, 5, 3, 4};
    network.AddMeter(Number(7), meter, {0, 0, 1500});
    sim::SimModem& modem = AddModem();
    WriteList(ModemTable(modem) + DialTable(7, "read = [\"hourly\"]"));

    auto first = Poll();
    ASSERT_EQ(first->Wait(), 1) << first->Out() << first->Err();
    EXPECT_TRUE(Has(first->Out(), "7 dial +79000000007: failed: ")) << first->Out();
    EXPECT_TRUE(
        Has(first->Out(), "Связь через модем прервана: нет несущей (NO CARRIER).; hourly +"))
        << first->Out();
    EXPECT_TRUE(Has(first->Out(), "; call: carrier-lost on " + modem.DevicePath() + " for "))
        << first->Out();
    const int kept = Kept(7, 0);
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 48);
    EXPECT_EQ(Query("SELECT result FROM runs"), "failed");
    EXPECT_EQ(Query("SELECT result || ' ' || (length_ms > 0) FROM calls"), "carrier-lost 1");
    EXPECT_EQ(modem.Record().ends, std::vector<CallEnd>{CallEnd::CarrierLost});
    EXPECT_TRUE(modem.InCommandMode());

    auto second = Poll();
    ASSERT_EQ(second->Wait(), 0) << second->Out() << second->Err();
    EXPECT_TRUE(Has(second->Out(),
                    ": completed; hourly +" + std::to_string(48 - kept) + "; call: connected on "))
        << second->Out();
    EXPECT_EQ(Kept(7, 0), 48);
    EXPECT_EQ(Query("SELECT count(*) FROM record_values WHERE archive = 0"),
              std::to_string(48 * 12));
    EXPECT_EQ(CallsByMeter(), "carrier-lost,connected");
    EXPECT_EQ(modem.Record().ends, (std::vector<CallEnd>{CallEnd::CarrierLost, CallEnd::Ath}));
}

// Eight meters over two modems, one hanging up with the escape and ATH, the other by DTR.
// Meters 1 and 2 are busy to their first one and two calls, meter 3 does not answer its first,
// meter 4 is busy to every call: each is called again after the others, meter 4 three times
// (two retries) in vain. Every other meter is read once; both modems work, one call at a time.
TEST_F(DialPollTest, APoolOfTwoModemsReadsEightMetersWithBusyAndNoAnswerRetries) {
    const std::map<int, sim::DialMeterFaults> faults = {
        {1, {1, 0, 0}}, {2, {2, 0, 0}}, {3, {0, 1, 0}}, {4, {9, 0, 0}}};
    std::string meters;
    for (int i = 1; i <= 8; ++i) {
        const auto fault = faults.find(i);
        network.AddMeter(Number(i), SmallMeter(sim::Transport::Pty, static_cast<std::uint32_t>(i)),
                         fault == faults.end() ? sim::DialMeterFaults{} : fault->second);
        meters += DialTable(i, "read = [\"hourly\"]");
    }
    sim::SimModem& escape = AddModem();
    sim::SimModem& dtr = AddModem();
    WriteList("dial_retry_pause_s = 0\n" + ModemTable(escape) +
              ModemTable(dtr, "hangup = \"dtr\"") + meters);

    auto poll = Poll();
    ASSERT_EQ(poll->Wait(), 1) << poll->Out() << poll->Err();
    const std::string out = poll->Out();
    for (int i : {1, 2, 3, 5, 6, 7, 8})
        EXPECT_TRUE(Has(out, std::to_string(i) + " dial " + Number(i) + ": completed; hourly +12"))
            << i << "\n"
            << out;
    EXPECT_TRUE(Has(out,
                    "4 dial +79000000004: call-failed: Нет связи со счётчиком через модем на "
                    "порту "))
        << out;
    EXPECT_TRUE(Has(out, "Абонент занят (BUSY): повторите звонок позже. Номер: +79000000004.;"))
        << out;
    EXPECT_TRUE(Has(out, "; calls: busy on /dev/")) << out;
    EXPECT_TRUE(Has(out, "8 meters: 7 completed, 1 not completed")) << out;

    // The store: one run per meter with every call it took.
    EXPECT_EQ(CallsByMeter(),
              "busy,connected\nbusy,busy,connected\nno-answer,connected\nbusy,busy,busy\n"
              "connected\nconnected\nconnected\nconnected");
    EXPECT_EQ(Query("SELECT count(*) FROM runs"), "8");
    EXPECT_EQ(Query("SELECT result FROM runs JOIN meters USING (meter_id) WHERE serial_number = 4"),
              "call-failed");
    EXPECT_EQ(Query("SELECT count(DISTINCT modem) FROM calls WHERE result = 'connected'"), "2");
    EXPECT_EQ(Query("SELECT count(*) FROM calls WHERE result = 'connected' AND length_ms > 0 "
                    "AND connected > placed AND ended > connected"),
              "7");
    EXPECT_EQ(Query("SELECT count(*) FROM calls WHERE result <> 'connected' AND length_ms = 0 "
                    "AND connected IS NULL"),
              "7");

    // The network: every meter but the busy one reached once; no line dialled while in a call
    // of the other modem; a retry only once every meter had its first call (taken, that is: the
    // other modem may still be dialling its last first call); each modem one call at a time,
    // hung up its own way.
    const std::vector<NetworkCall> calls = network.Calls();
    std::map<std::string, int> reached;
    std::map<std::string, NetworkCall> firstCall;
    std::map<int, std::vector<NetworkCall>> byModem;
    std::optional<sim::ModemLogic::Clock::time_point> firstRetry;
    for (const NetworkCall& call : calls) {
        if (call.route == DialRoute::Kind::Connect) ++reached[call.number];
        EXPECT_FALSE(call.engaged) << call.number;
        if (!firstCall.emplace(call.number, call).second && !firstRetry) firstRetry = call.dialled;
        byModem[call.modem].push_back(call);
    }
    EXPECT_EQ(reached.size(), 7u);
    for (const auto& [number, times] : reached) EXPECT_EQ(times, 1) << number;
    EXPECT_EQ(reached.count(Number(4)), 0u);
    ASSERT_TRUE(firstRetry);
    int firstCallsAfterARetry = 0;
    for (const auto& [number, call] : firstCall)
        firstCallsAfterARetry += call.dialled > *firstRetry ? 1 : 0;
    EXPECT_LE(firstCallsAfterARetry, 1);
    ASSERT_EQ(byModem.size(), 2u);
    for (const auto& [modem, own] : byModem) {
        for (std::size_t i = 1; i < own.size(); ++i)
            EXPECT_LE(own[i - 1].ended, own[i].dialled) << "modem " << modem << " call " << i;
        const CallEnd hangUp = modem == dtr.NetworkIndex() ? CallEnd::Dtr : CallEnd::Ath;
        int connected = 0;
        for (const NetworkCall& call : own) {
            if (call.route != DialRoute::Kind::Connect) continue;
            ++connected;
            EXPECT_EQ(call.end, hangUp) << "modem " << modem << " " << call.number;
        }
        EXPECT_GT(connected, 0) << "modem " << modem;
    }
    EXPECT_FALSE(escape.CallUp());
    EXPECT_FALSE(dtr.CallUp());
}

// The README's example list (the hourly archive only, for time): two modems, meter 1236
// through either, meter 1237 pinned to the second one. Whatever the threads (one for both
// modems in turn, or one each), the modem with nothing left to call ends its own work only:
// both meters read, each call through a modem it may go through, the run completed.
class ReadmeListTest : public DialPollTest, public ::testing::WithParamInterface<int> {};

TEST_P(ReadmeListTest, ReadsThePoolMeterAndThePinnedOneThroughItsModem) {
    network.AddMeter("+79001234567", SmallMeter(sim::Transport::Pty, 1));
    network.AddMeter("+79001234568", SmallMeter(sim::Transport::Pty, 2));
    sim::SimModem& first = AddModem();
    sim::SimModem& second = AddModem();
    WriteList("jobs = " + std::to_string(GetParam()) +
              "\n"
              "dial_retries = 2\n"
              "dial_retry_pause_s = 60\n"
              "\n"
              "[[modem]]\n"
              "port = \"" +
              first.DevicePath() +
              "\"\n"
              "init = \"ATE0V1&D2+CBST=0,0,1\"\n"
              "dial_timeout_s = 60\n"
              "hangup = \"escape\"\n"
              "\n"
              "[[modem]]\n"
              "port = \"" +
              second.DevicePath() +
              "\"\n"
              "hangup = \"dtr\"\n"
              "\n"
              "[[meter]]\n"
              "serial = 1236\n"
              "year = 2021\n"
              "dial = \"+79001234567\"\n"
              "read = [\"hourly\"]\n"
              "\n"
              "[[meter]]\n"
              "serial = 1237\n"
              "year = 2021\n"
              "port = \"" +
              second.DevicePath() +
              "\"\n"
              "dial = \"+79001234568\"\n"
              "read = [\"hourly\"]\n");

    auto poll = Poll();
    ASSERT_EQ(poll->Wait(), 0) << poll->Out() << poll->Err();
    const std::string out = poll->Out();
    EXPECT_TRUE(Has(out, "1236 dial +79001234567: completed; hourly +12; call: connected on "))
        << out;
    EXPECT_TRUE(Has(out, "1237 dial +79001234568 via " + second.DevicePath() +
                             ": completed; hourly +12; call: connected on " + second.DevicePath() +
                             " for "))
        << out;
    EXPECT_TRUE(Has(out, "2 meters: 2 completed")) << out;
    EXPECT_EQ(poll->Err(), "");

    std::map<std::string, std::vector<int>> modemsByNumber;
    for (const NetworkCall& call : network.Calls()) {
        modemsByNumber[call.number].push_back(call.modem);
        EXPECT_EQ(call.route, DialRoute::Kind::Connect) << call.number;
        EXPECT_EQ(call.end, call.modem == second.NetworkIndex() ? CallEnd::Dtr : CallEnd::Ath)
            << call.number;
    }
    ASSERT_EQ(modemsByNumber["+79001234567"].size(), 1u);
    // With one thread the first modem's turn comes first, and the pool meter is its.
    if (GetParam() == 1) {
        EXPECT_EQ(modemsByNumber["+79001234567"][0], first.NetworkIndex());
    }
    EXPECT_EQ(modemsByNumber["+79001234568"], std::vector<int>{second.NetworkIndex()});
    EXPECT_EQ(Rows("SELECT serial_number || ' ' || result AS row FROM runs JOIN meters "
                   "USING (meter_id) ORDER BY serial_number"),
              "1236 completed\n1237 completed");
}

INSTANTIATE_TEST_SUITE_P(Jobs, ReadmeListTest, ::testing::Values(1, 2, 8),
                         [](const auto& p) { return std::to_string(p.param) + "Jobs"; });

// Meter 2, pinned to the second modem, is busy to its first two calls; its retry pause is
// longer than the first modem's one call to meter 1 (current data only), so that modem runs out of
// work while meter 2 waits. It leaves meter 2 to its own modem: called three times there, each
// after its pause, and read on the third.
TEST_F(DialPollTest, APinnedMeterKeepsItsRetriesWhenTheOtherModemRunsOutOfWork) {
    network.AddMeter(Number(1), SmallMeter(sim::Transport::Pty, 1));
    network.AddMeter(Number(2), SmallMeter(sim::Transport::Pty, 2), {2, 0, 0});
    sim::SimModem& spare = AddModem();
    sim::SimModem& own = AddModem();
    // The pinned meter first, so each modem's first call is its own meter's.
    WriteList("dial_retries = 2\ndial_retry_pause_s = 3\n" + ModemTable(spare) + ModemTable(own) +
              DialTable(2, "port = \"" + own.DevicePath() + "\"\nread = [\"hourly\"]") +
              DialTable(1, "read = [\"current\"]"));

    auto poll = Poll();
    ASSERT_EQ(poll->Wait(), 0) << poll->Out() << poll->Err();
    const std::string out = poll->Out();
    EXPECT_TRUE(Has(out, "1 dial " + Number(1) + ": completed; current; call: connected on " +
                             spare.DevicePath()))
        << out;
    EXPECT_TRUE(Has(out, "2 dial " + Number(2) + " via " + own.DevicePath() +
                             ": completed; hourly +12; calls: busy on " + own.DevicePath() +
                             ", busy on " + own.DevicePath() + ", connected on " +
                             own.DevicePath() + " for "))
        << out;
    EXPECT_EQ(CallsByMeter(), "connected\nbusy,busy,connected");

    std::vector<NetworkCall> pinned;
    std::optional<sim::ModemLogic::Clock::time_point> spareDone;
    for (const NetworkCall& call : network.Calls()) {
        if (call.number == Number(2)) {
            EXPECT_EQ(call.modem, own.NetworkIndex());
            pinned.push_back(call);
        } else {
            EXPECT_EQ(call.modem, spare.NetworkIndex());
            spareDone = call.ended;
        }
    }
    ASSERT_EQ(pinned.size(), 3u);
    ASSERT_TRUE(spareDone);
    // The first modem was through before the pinned meter's first retry.
    EXPECT_LT(*spareDone, pinned[1].dialled);
    for (std::size_t i = 1; i < pinned.size(); ++i)
        EXPECT_GE(pinned[i].dialled - pinned[i - 1].ended, 3s) << "call " << i;
    EXPECT_EQ(pinned[2].route, DialRoute::Kind::Connect);
}

struct FaultyModemCase {
    const char* name;
    sim::ModemFault fault;
    const char* result;  // of its one call, in the store
    const char* text;    // on standard error
};

void PrintTo(const FaultyModemCase& c, std::ostream* os) {
    *os << c.name;
}

class FaultyModemTest : public DialPollTest,
                        public ::testing::WithParamInterface<FaultyModemCase> {};

// A modem at fault is left out after its first call, and the meter it failed is read through
// the other modem, its try not counted (no retries are allowed); a meter pinned to the faulty
// modem has no modem left to call it.
TEST_P(FaultyModemTest, LeavesItsMetersToTheOtherModem) {
    sim::ModemConfig broken = QuickModem();
    broken.fault = GetParam().fault;
    sim::SimModem& faulty = AddModem(broken);
    sim::SimModem& good = AddModem();
    std::string meters;
    for (int i = 1; i <= 3; ++i) {
        network.AddMeter(Number(i), SmallMeter(sim::Transport::Pty, static_cast<std::uint32_t>(i)));
        meters += DialTable(i, "read = [\"hourly\"]");
    }
    network.AddMeter(Number(4), SmallMeter());
    WriteList("dial_retries = 0\n" + ModemTable(faulty) + ModemTable(good) + meters +
              DialTable(4, "port = \"" + faulty.DevicePath() + "\"\nread = [\"hourly\"]"));

    auto poll = Poll();
    ASSERT_EQ(poll->Wait(), 1) << poll->Out() << poll->Err();
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(Has(poll->Out(), std::to_string(i) + " dial " + Number(i) + ": completed"))
            << poll->Out();
    EXPECT_TRUE(Has(poll->Out(), "4 dial +79000000004 via " + faulty.DevicePath() +
                                     ": not read: no modem is left to call it (the modem on " +
                                     faulty.DevicePath() + " is at fault)"))
        << poll->Out();
    EXPECT_TRUE(Has(poll->Err(), "trv4-poll: the modem on " + faulty.DevicePath() +
                                     " is left out of this run, its meters go to the other "
                                     "modems: Нет связи со счётчиком через модем на порту " +
                                     faulty.DevicePath() + ". " + GetParam().text))
        << poll->Err();

    EXPECT_EQ(Rows("SELECT result AS row FROM calls WHERE modem = '" + faulty.DevicePath() + "'"),
              GetParam().result);
    EXPECT_EQ(Query("SELECT count(*) FROM calls WHERE result = 'connected' AND modem = '" +
                    good.DevicePath() + "'"),
              "3");
    EXPECT_EQ(Query("SELECT count(*) FROM runs WHERE result = 'completed'"), "3");
    EXPECT_EQ(Query("SELECT count(*) FROM runs"), "3");  // meter 4 was never called
    for (const NetworkCall& call : network.Calls()) {
        EXPECT_EQ(call.modem, good.NetworkIndex()) << call.number;
        EXPECT_NE(call.number, Number(4));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyModemTest,
    ::testing::Values(FaultyModemCase{"Silent", sim::ModemFault::Silence, "modem-silent",
                                      "Модем не отвечает на команду AT"},
                      FaultyModemCase{
                          "InitRefused", sim::ModemFault::InitError, "init-refused",
                          "Модем не принял строку инициализации «ATE0V1&D2+CBST=0,0,1». Модем "
                          "отверг команду (ERROR)."}),
    [](const auto& p) { return std::string(p.param.name); });

// SIGTERM in the middle of a call: the reading stops, the program hangs up, and the call is
// kept with the stopped run.
TEST_F(DialPollTest, AStopMidCallHangsUpAndKeepsTheCall) {
    sim::MeterConfig config = SmallMeter();
    config.recordCounts = {400, 5, 3, 4};
    config.replyDelayMs = 5;
    sim::SimMeter& meter = network.AddMeter(Number(7), config);
    sim::SimModem& modem = AddModem();
    WriteList(ModemTable(modem) + DialTable(7, "read = [\"hourly\"]"));

    auto poll = Poll();
    ASSERT_TRUE(Eventually([&] { return AcksSeen(meter) >= 20; }));
    poll->Signal(SIGTERM);
    ASSERT_EQ(poll->Wait(), 3) << poll->Out() << poll->Err();
    EXPECT_EQ(modem.Record().ends, std::vector<CallEnd>{CallEnd::Ath});
    EXPECT_FALSE(modem.CallUp());
    EXPECT_EQ(Query("SELECT result FROM runs"), "stopped");
    EXPECT_EQ(Query("SELECT result || ' ' || (length_ms > 0) FROM calls"), "connected 1");
    EXPECT_GE(Kept(7, 0), 20);
}

// The dialog's notes in the log carry the moments the modem said each result, as trv4-read's.
TEST_F(DialPollTest, StampsEachDialogNoteWhenTheModemSaidIt) {
    network.AddMeter(Number(7), SmallMeter());
    sim::ModemConfig config = QuickModem();
    config.callSetup = 1800ms;
    sim::SimModem& modem = AddModem(config);
    WriteList("result_folder = \"results\"\n" + ModemTable(modem) +
              DialTable(7, "read = [\"current\"]"));
    auto poll = Poll();
    ASSERT_EQ(poll->Wait(), 0) << poll->Out() << poll->Err();
    std::ifstream logFile(dir.path() / "results" / "TRV4_Monitor.log", std::ios::binary);
    const std::string log(std::istreambuf_iterator<char>(logFile), {});
    ExpectDialogStampedAsSaid(log, modem.DevicePath(), modem.Record().said, config.callSetup);
}

struct CarrierMomentCase {
    const char* name;
    std::chrono::milliseconds pause;  // after the meter's third reply, the ACK to the code
    std::size_t split = 0;            // NO CARRIER in two writes
};

void PrintTo(const CarrierMomentCase& c, std::ostream* os) {
    *os << c.name;
}

class CarrierMomentTest : public DialPollTest,
                          public ::testing::WithParamInterface<CarrierMomentCase> {};

// A NO CARRIER between a reply and the next request fails the reading at once: the call is kept
// as lost, and nothing but the ATH goes to the modem after it.
TEST_P(CarrierMomentTest, FailsTheReadingAndKeepsTheCallAsLost) {
    network.AddMeter(Number(7), SmallMeter(), {0, 0, 0, 3});
    sim::ModemConfig config = QuickModem();
    config.dropPause = GetParam().pause;
    config.noCarrierSplit = GetParam().split;
    config.noCarrierSplitPause = 300ms;
    sim::SimModem& modem = AddModem(config);
    WriteList(ModemTable(modem) + DialTable(7, "read = [\"current\"]"));

    auto poll = Poll();
    ASSERT_EQ(poll->Wait(), 1) << poll->Out() << poll->Err();
    EXPECT_TRUE(Has(poll->Out(), "7 dial +79000000007: failed: ")) << poll->Out();
    EXPECT_TRUE(Has(poll->Out(), "Связь через модем прервана: нет несущей (NO CARRIER)."))
        << poll->Out();
    EXPECT_EQ(Query("SELECT result FROM runs"), "failed");
    EXPECT_EQ(Query("SELECT result FROM calls"), "carrier-lost");
    EXPECT_EQ(modem.Record().ends, std::vector<CallEnd>{CallEnd::CarrierLost});
    EXPECT_EQ(modem.Record().sinceCarrierLost, "ATH\r");
    EXPECT_TRUE(modem.InCommandMode());
}

INSTANTIATE_TEST_SUITE_P(Moments, CarrierMomentTest,
                         ::testing::Values(CarrierMomentCase{"JustAfterAReply", 5ms},
                                           CarrierMomentCase{"SplitAfterAReply", 5ms, 8}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace trv4::test
