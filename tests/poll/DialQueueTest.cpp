// Which dial-up meter each modem of a pool calls next: retries after the others and after
// their pause, a modem at fault handing its meter on, meters pinned to one modem, a stop, and
// why a modem gets none.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <variant>

#include "poll/pool/DialQueue.h"

namespace trv4::poll {
namespace {

using namespace std::chrono_literals;
using Pinned = std::vector<std::optional<std::size_t>>;
using NoTurn = DialQueue::NoTurn;

std::optional<DialQueue::Turn> TurnOf(const std::variant<DialQueue::Turn, NoTurn>& next) {
    if (const auto* turn = std::get_if<DialQueue::Turn>(&next)) return *turn;
    return std::nullopt;
}

std::optional<NoTurn> NoTurnOf(const std::variant<DialQueue::Turn, NoTurn>& next) {
    if (const auto* none = std::get_if<NoTurn>(&next)) return *none;
    return std::nullopt;
}

std::size_t Take(DialQueue& queue, std::size_t modem) {
    const auto turn = TurnOf(queue.Next(modem));
    EXPECT_TRUE(turn.has_value());
    return turn ? turn->job : 99;
}

// Four meters, one modem, two retries: the busy ones come again after all the others, each
// at most twice more, with the try counted.
TEST(DialQueue, ABusyMeterIsCalledAgainAfterTheOthersAsOftenAsItsRetriesAllow) {
    DialQueue queue(Pinned(4), 1, {2, 0}, nullptr);
    std::vector<std::size_t> order;
    std::vector<int> attempts;
    while (const auto turn = TurnOf(queue.Next(0))) {
        order.push_back(turn->job);
        attempts.push_back(turn->attempt);
        // Meter 1 is busy on every call, meter 2 on its first only.
        const bool busy = turn->job == 1 || (turn->job == 2 && turn->attempt == 1);
        if (busy) {
            const bool again = queue.TryAgain(turn->job);
            EXPECT_EQ(again, turn->attempt <= 2) << turn->job << " " << turn->attempt;
        } else {
            queue.Finished(turn->job);
        }
    }
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 1, 2, 1}));
    EXPECT_EQ(attempts, (std::vector<int>{1, 1, 1, 1, 2, 2, 3}));
}

// A meter tried again waits out the pause; another meter in line goes first meanwhile.
TEST(DialQueue, ARetryWaitsForItsPause) {
    DialQueue queue(Pinned(2), 1, {1, 1}, nullptr);
    EXPECT_EQ(Take(queue, 0), 0u);
    const auto busyAt = DialQueue::Clock::now();
    EXPECT_TRUE(queue.TryAgain(0));
    EXPECT_EQ(Take(queue, 0), 1u);
    queue.Finished(1);
    EXPECT_EQ(Take(queue, 0), 0u);
    EXPECT_GE(DialQueue::Clock::now() - busyAt, 1s);
    EXPECT_FALSE(queue.TryAgain(0));  // its one retry used
    EXPECT_EQ(NoTurnOf(queue.Next(0)), NoTurn::NothingLeft);
}

// A modem with nothing to call waits while a meter it may call is in a call on another modem,
// and takes it when that call comes back busy; once nothing can come back, it gets nothing.
TEST(DialQueue, AnIdleModemWaitsForAMeterThatMayComeBack) {
    DialQueue queue(Pinned(1), 2, {1, 0}, nullptr);
    EXPECT_EQ(Take(queue, 0), 0u);
    auto second = std::async(std::launch::async, [&] { return TurnOf(queue.Next(1)); });
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
    EXPECT_TRUE(queue.TryAgain(0));
    const auto turn = second.get();
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->job, 0u);
    EXPECT_EQ(turn->attempt, 2);
    auto first = std::async(std::launch::async, [&] { return NoTurnOf(queue.Next(0)); });
    EXPECT_EQ(first.wait_for(200ms), std::future_status::timeout);
    queue.Finished(0);
    EXPECT_EQ(first.get(), NoTurn::NothingLeft);
    EXPECT_EQ(NoTurnOf(queue.Next(1)), NoTurn::NothingLeft);
}

// Modem 0 fails meter 0: the meter goes to modem 1 first, its try not counted (no retries
// are allowed at all); meter 2, pinned to modem 0, has no modem left and is handed back.
TEST(DialQueue, AModemAtFaultLeavesAndItsMeterGoesToAnotherUncounted) {
    DialQueue queue({std::nullopt, std::nullopt, 0}, 2, {0, 0}, nullptr);
    EXPECT_EQ(Take(queue, 0), 0u);
    EXPECT_EQ(Take(queue, 1), 1u);
    EXPECT_EQ(queue.ModemFailed(0, 0), std::vector<std::size_t>{2});
    EXPECT_EQ(NoTurnOf(queue.Next(0)), NoTurn::LeftPool);
    queue.Finished(1);
    const auto turn = TurnOf(queue.Next(1));
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->job, 0u);
    EXPECT_EQ(turn->attempt, 1);
    // The last modem at fault too: nothing is left for the meter.
    EXPECT_EQ(queue.ModemFailed(1, 0), std::vector<std::size_t>{0});
    EXPECT_EQ(NoTurnOf(queue.Next(1)), NoTurn::LeftPool);
}

// One modem's thread at a time, as with jobs = 1 or while the other modem's thread is in a call:
// what each step hands out, or why nothing.
enum class Act {
    Takes,     // Next gives job as its attempt
    Finishes,  // the call reached the meter
    IsBusy,    // the call came back busy: again tells whether it goes back in line
    Stops,     // a stop signal comes
    GetsNone,  // Next gives none, for the reason none
};

struct Step {
    std::size_t modem = 0;
    Act act = Act::Takes;
    std::size_t job = 0;
    int attempt = 1;
    bool again = true;
    NoTurn none = NoTurn::NothingLeft;
};

Step Takes(std::size_t modem, std::size_t job, int attempt = 1) {
    return {modem, Act::Takes, job, attempt};
}
Step Finishes(std::size_t modem, std::size_t job) {
    return {modem, Act::Finishes, job};
}
Step IsBusy(std::size_t modem, std::size_t job, bool again = true) {
    return {modem, Act::IsBusy, job, 1, again};
}
Step Stops() {
    return {0, Act::Stops};
}
Step GetsNone(std::size_t modem, NoTurn none) {
    return {modem, Act::GetsNone, 0, 1, true, none};
}

struct QueueCase {
    const char* name;
    Pinned pinned;
    std::size_t modems;
    DialRetries retries;
    std::vector<Step> steps;
};

void PrintTo(const QueueCase& c, std::ostream* os) {
    *os << c.name;
}

class DialQueueSteps : public ::testing::TestWithParam<QueueCase> {};

TEST_P(DialQueueSteps, HandOutTheMetersAndSayWhyNoneIsLeft) {
    const QueueCase& c = GetParam();
    std::atomic<bool> stop{false};
    DialQueue queue(c.pinned, c.modems, c.retries, [&] { return stop.load(); });
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ", modem " + std::to_string(step.modem));
        switch (step.act) {
            case Act::Takes: {
                const auto turn = TurnOf(queue.Next(step.modem));
                ASSERT_TRUE(turn);
                EXPECT_EQ(turn->job, step.job);
                EXPECT_EQ(turn->attempt, step.attempt);
                break;
            }
            case Act::Finishes:
                queue.Finished(step.job);
                break;
            case Act::IsBusy:
                EXPECT_EQ(queue.TryAgain(step.job), step.again);
                break;
            case Act::Stops:
                stop = true;
                break;
            case Act::GetsNone:
                EXPECT_EQ(NoTurnOf(queue.Next(step.modem)), step.none);
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DialQueueSteps,
    ::testing::Values(
        // The README's list with one thread: the first modem's work is done while the meter
        // pinned to the second is in line still, and stays there for it.
        QueueCase{"PinnedMeterWaitsForItsModemsTurn",
                  {std::nullopt, 1},
                  2,
                  {2, 60},
                  {Takes(0, 0), Finishes(0, 0), GetsNone(0, NoTurn::NothingLeft), Takes(1, 1),
                   Finishes(1, 1), GetsNone(1, NoTurn::NothingLeft)}},
        // The pinned meter busy, in its pause, when the other modem runs out: that one is told
        // its work is done, and the pinned meter keeps every retry on its own modem.
        QueueCase{"PinnedRetryOutlivesTheOtherModem",
                  {1, std::nullopt},
                  2,
                  {2, 1},
                  {Takes(1, 0), IsBusy(1, 0), Takes(0, 1), Finishes(0, 1),
                   GetsNone(0, NoTurn::NothingLeft), Takes(1, 0, 2), IsBusy(1, 0), Takes(1, 0, 3),
                   Finishes(1, 0), GetsNone(1, NoTurn::NothingLeft)}},
        // A meter pinned to one modem is never given to another, even first in line.
        QueueCase{"PinnedMeterGoesToItsModemOnly",
                  {1, std::nullopt},
                  2,
                  {2, 0},
                  {Takes(0, 1), Finishes(0, 1), GetsNone(0, NoTurn::NothingLeft), Takes(1, 0)}},
        // Retries used up on its own modem: done, the other modem never had it.
        QueueCase{"PinnedMeterBusyToTheEnd",
                  {1},
                  2,
                  {1, 0},
                  {GetsNone(0, NoTurn::NothingLeft), Takes(1, 0), IsBusy(1, 0), Takes(1, 0, 2),
                   IsBusy(1, 0, false), GetsNone(1, NoTurn::NothingLeft)}},
        // Only a signal is a stop, for every modem alike.
        QueueCase{
            "AStopIsNoEndOfWork",
            {std::nullopt, 1},
            2,
            {2, 0},
            {Takes(0, 0), Stops(), GetsNone(0, NoTurn::Stopped), GetsNone(1, NoTurn::Stopped)}}),
    [](const auto& p) { return std::string(p.param.name); });

// A stop ends a wait at once; what is left in line goes to whoever asks first.
TEST(DialQueue, AStopEndsTheWaitAndLeavesTheLineToBeTakenOnce) {
    std::atomic<bool> stop{false};
    DialQueue queue(Pinned(2), 1, {1, 60}, [&] { return stop.load(); });
    EXPECT_EQ(Take(queue, 0), 0u);
    EXPECT_TRUE(queue.TryAgain(0));
    EXPECT_EQ(Take(queue, 0), 1u);
    queue.Finished(1);
    auto waiting = std::async(std::launch::async, [&] { return NoTurnOf(queue.Next(0)); });
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);  // the 60 s pause
    stop = true;
    EXPECT_EQ(waiting.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), NoTurn::Stopped);
    EXPECT_EQ(queue.TakeLeft(), std::vector<std::size_t>{0});
    EXPECT_TRUE(queue.TakeLeft().empty());
}

}  // namespace
}  // namespace trv4::poll
