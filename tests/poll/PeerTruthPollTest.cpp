// What a meter or a peer posing as one says never moves the store past the truth: a forged or
// garbled clock, a record dated far ahead or not at all, an archive that never ends, a reply
// spoilt on the line; and the command that mends a mark set wrong all the same.

#include "poll/PollFixture.h"
#include "protocol/Cp1251.h"

namespace trv4::test {
namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The meter's reply with its block check spoilt.
std::string WrongCheck(const std::string& body) {
    std::string reply = sim::DataReply(body);
    reply.back() = static_cast<char>(reply.back() ^ 0x5A);
    return reply;
}

class PeerTruthTest : public PollTest {
protected:
    std::string Mark(int serial, int archive) const {
        return Query(
            "SELECT complete_up_to FROM archive_marks JOIN meters USING (meter_id) "
            "WHERE serial_number = " +
            std::to_string(serial) + " AND archive = " + std::to_string(archive));
    }
};

struct UnbelievableCase {
    const char* what;
    const char* clock;  // the meter's clock reply; empty: its own (today)
    const char* dated;  // the newest hourly record's date field
};

// One record dated past what can be true is kept and named, but the mark stays at the newest
// real record, so the next poll still asks from there: whatever the peer says its clock is.
TEST_F(PeerTruthTest, ARecordPastTheTruthNeverMovesTheMark) {
    const UnbelievableCase cases[] = {
        {"a clock forged to the same far date", "9999-06-30,12:00:00", "9999-06-30,12:00:00"},
        {"a garbled clock", "ER?OR", "2099-12-15,13:00:00"},
        {"a date that is none, below the clock", "", "2026-12-99,13:00:00"},
    };
    int serial = 0;
    for (const UnbelievableCase& c : cases) {
        SCOPED_TRACE(c.what);
        ++serial;
        sim::SimMeter& meter = AddMeter(SmallMeter(sim::Transport::Pty, 10 + serial));
        if (*c.clock != '\0') meter.SetValue("1:400.0", {c.clock});
        sim::ArchiveData hourly = meter.ArchiveCopy(0);
        std::vector<std::string> forged = hourly.records.back();
        forged[6] = c.dated;
        hourly.records.push_back(forged);
        meter.SetArchive(0, hourly);
        WriteList(MeterTable(serial, meter.DevicePath(), "read = [\"hourly\"]"));
        std::string key = c.dated;
        key[10] = ' ';

        auto first = Poll();
        ASSERT_EQ(first->Wait(), 0) << first->Out() << first->Err();
        EXPECT_TRUE(Has(first->Out(),
                        "hourly +13; hourly record dated past the meter's clock, kept but not "
                        "polled from: " +
                            key))
            << first->Out();
        EXPECT_EQ(Mark(serial, 0), "2026-12-15 13:00:00");

        meter.ClearRecord();
        auto second = Poll();
        ASSERT_EQ(second->Wait(), 0) << second->Out() << second->Err();
        ASSERT_FALSE(ArchiveRequests(meter).empty());
        EXPECT_EQ(ArchiveRequests(meter)[0].substr(0, 28), "0:V.A(3;2026-12-15,13:00:00;");
        EXPECT_EQ(Mark(serial, 0), "2026-12-15 13:00:00");
    }
}

// A meter that makes up a record for every ACK is read up to its count and the hour's one
// more, then its session is ended; the reading fails, keeps those records and moves no mark,
// and the next meter, on the only job, is read after it.
TEST_F(PeerTruthTest, AnEndlessArchiveStopsAtItsCountAndLetsTheNextMeterBeRead) {
    sim::SimMeter& endless = AddMeter(SmallMeter(sim::Transport::Pty, 1));
    endless.MakeEndless(0);
    sim::SimMeter& next = AddMeter(SmallMeter(sim::Transport::Pty, 2));
    WriteList("jobs = 1\n" + MeterTable(7, endless.DevicePath(), "read = [\"hourly\"]") +
              MeterTable(8, next.DevicePath(), "read = [\"hourly\"]"));

    auto poll = Poll();
    ASSERT_EQ(poll->Wait(std::chrono::seconds(20)), 1) << poll->Out() << poll->Err();
    EXPECT_TRUE(Has(poll->Out(), "7 " + endless.DevicePath() +
                                     ": failed: Записей месячного почасового архива больше "
                                     "объявленного числа!"))
        << poll->Out();
    EXPECT_TRUE(Has(poll->Out(), "8 " + next.DevicePath() + ": completed; hourly +12"))
        << poll->Out();
    EXPECT_EQ(Kept(7, 0), 13);
    EXPECT_EQ(Mark(7, 0), "<none>");
    EXPECT_EQ(Mark(8, 0), "2026-12-15 13:00:00");
    EXPECT_GE(endless.BreaksSeen(), 2);
    // Thirteen records and the block past them: 13 ACKs.
    EXPECT_EQ(AcksSeen(endless), 13);
}

struct SpoiltReplyCase {
    const char* what;
    const char* match;  // the request whose reply is spoilt
    const char* body;
    int times;  // -1: every one
    const char* summary;
    const char* pressure;  // kept as the current pressure
    int hourlyKept;
};

// Every reply with a block check is verified: a spoilt one is asked again, as if it had not
// come, and never kept; one that stays spoilt fails as a silent one does.
TEST_F(PeerTruthTest, ARepliesBlockCheckIsVerifiedBeforeAnythingIsKept) {
    const SpoiltReplyCase cases[] = {
        {"pressure spoilt once", "2:177.0", "2:177.0(555.555)", 1,
         ": completed; current, hourly +12", "101.32", 12},
        {"pressure spoilt every time", "2:177.0", "2:177.0(555.555)", -1,
         ": completed; current, hourly +12", "ERROR", 12},
        {"the count spoilt once", "0:V.A", "0:V.A(999)", 1, ": completed; current, hourly +12",
         "101.32", 12},
    };
    int serial = 0;
    for (const SpoiltReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        ++serial;
        sim::SimMeter& meter = AddMeter(SmallMeter(sim::Transport::Pty, 20 + serial));
        meter.SetValue("2:177.0", {"101.32"});
        meter.SetReply(c.match, WrongCheck(c.body), c.times);
        WriteList(MeterTable(serial, meter.DevicePath(), "read = [\"current\", \"hourly\"]"));

        auto poll = Poll();
        ASSERT_EQ(poll->Wait(), 0) << poll->Out() << poll->Err();
        EXPECT_TRUE(Has(poll->Out(), std::to_string(serial) + " " + meter.DevicePath() + c.summary))
            << poll->Out();
        EXPECT_EQ(Query("SELECT v.text FROM current_values AS v JOIN runs USING (run_id) "
                        "JOIN meters AS m USING (meter_id) WHERE m.serial_number = " +
                        std::to_string(serial) + " AND v.position = 3"),
                  c.pressure);
        EXPECT_EQ(Kept(serial, 0), c.hourlyKept);
    }
}

// A mark set wrong (by an older version, say) is mended by hand: set back, or forgotten.
TEST_F(PeerTruthTest, TheMarkCommandSetsOrForgetsAnArchivesMark) {
    sim::SimMeter& meter = AddMeter(SmallMeter(sim::Transport::Pty, 3));
    const std::string list = WriteList(MeterTable(7, meter.DevicePath(), "read = [\"hourly\"]"));
    auto first = Poll();
    ASSERT_EQ(first->Wait(), 0) << first->Out() << first->Err();
    ASSERT_EQ(Mark(7, 0), "2026-12-15 13:00:00");

    ChildProcess back(kTrv4Poll, {"mark", list, "--serial", "7", "--archive", "hourly", "--to",
                                  "2026-12-15 10:00"});
    ASSERT_EQ(back.Wait(), 0) << back.Out() << back.Err();
    EXPECT_EQ(back.Out(), "7 hourly: complete up to 2026-12-15 13:00:00 -> 2026-12-15 10:00:00\n");
    EXPECT_EQ(Mark(7, 0), "2026-12-15 10:00:00");
    meter.ClearRecord();
    auto second = Poll();
    ASSERT_EQ(second->Wait(), 0) << second->Out() << second->Err();
    EXPECT_EQ(ArchiveRequests(meter)[0].substr(0, 28), "0:V.A(3;2026-12-15,10:00:00;");
    EXPECT_EQ(Mark(7, 0), "2026-12-15 13:00:00");

    ChildProcess clear(kTrv4Poll, {"mark", "--store", StorePath().string(), "--serial", "7",
                                   "--archive", "hourly", "--clear"});
    ASSERT_EQ(clear.Wait(), 0) << clear.Out() << clear.Err();
    EXPECT_EQ(clear.Out(), "7 hourly: complete up to 2026-12-15 13:00:00 -> none\n");
    EXPECT_EQ(Mark(7, 0), "<none>");
    meter.ClearRecord();
    auto third = Poll();
    ASSERT_EQ(third->Wait(), 0) << third->Out() << third->Err();
    EXPECT_EQ(ArchiveRequests(meter)[0], "0:V.A(3;;;1)");

    struct Refused {
        std::vector<std::string> args;
        int status;
        const char* error;
    };
    const Refused refused[] = {
        {{"mark", list, "--serial", "99", "--archive", "hourly", "--clear"},
         1,
         "the store holds no meter 99"},
        {{"mark", list, "--serial", "7", "--archive", "hourly"}, 2, "--to"},
        {{"mark", list, "--serial", "7", "--archive", "hourly", "--clear", "--to",
          "2026-12-15 10:00"},
         2,
         "excludes"},
        {{"mark", list, "--serial", "7", "--archive", "hourly", "--to", "15.12.2026"},
         2,
         "YYYY-MM-DD HH:MM"},
    };
    for (const Refused& r : refused) {
        ChildProcess run(kTrv4Poll, r.args);
        EXPECT_EQ(run.Wait(), r.status) << run.Out() << run.Err();
        EXPECT_TRUE(Has(run.Err(), r.error)) << run.Err();
    }
    EXPECT_EQ(Mark(7, 0), "2026-12-15 13:00:00");
}

}  // namespace
}  // namespace trv4::test
