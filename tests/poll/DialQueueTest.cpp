// Which dial-up meter each modem of a pool calls next: retries after the others and after
// their pause, a modem at fault handing its meter on, meters pinned to one modem, a stop.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "poll/DialQueue.h"

namespace trv4::poll {
namespace {

using namespace std::chrono_literals;
using Pinned = std::vector<std::optional<std::size_t>>;

std::size_t Take(DialQueue& queue, std::size_t modem) {
    const auto turn = queue.Next(modem);
    EXPECT_TRUE(turn.has_value());
    return turn ? turn->job : 99;
}

// Four meters, one modem, two retries: the busy ones come again after all the others, each
// at most twice more, with the try counted.
TEST(DialQueue, ABusyMeterIsCalledAgainAfterTheOthersAsOftenAsItsRetriesAllow) {
    DialQueue queue(Pinned(4), 1, {2, 0}, nullptr);
    std::vector<std::size_t> order;
    std::vector<int> attempts;
    while (const auto turn = queue.Next(0)) {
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
    EXPECT_FALSE(queue.Next(0));
}

// A modem with nothing to call waits while a meter it may call is in a call on another modem,
// and takes it when that call comes back busy; once nothing can come back, it gets nothing.
TEST(DialQueue, AnIdleModemWaitsForAMeterThatMayComeBack) {
    DialQueue queue(Pinned(1), 2, {1, 0}, nullptr);
    EXPECT_EQ(Take(queue, 0), 0u);
    auto second = std::async(std::launch::async, [&] { return queue.Next(1); });
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
    EXPECT_TRUE(queue.TryAgain(0));
    const auto turn = second.get();
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->job, 0u);
    EXPECT_EQ(turn->attempt, 2);
    auto first = std::async(std::launch::async, [&] { return queue.Next(0); });
    EXPECT_EQ(first.wait_for(200ms), std::future_status::timeout);
    queue.Finished(0);
    EXPECT_FALSE(first.get());
    EXPECT_FALSE(queue.Next(1));
}

// Modem 0 fails meter 0: the meter goes to modem 1 first, its try not counted (no retries
// are allowed at all); meter 2, pinned to modem 0, has no modem left and is handed back.
TEST(DialQueue, AModemAtFaultLeavesAndItsMeterGoesToAnotherUncounted) {
    DialQueue queue({std::nullopt, std::nullopt, 0}, 2, {0, 0}, nullptr);
    EXPECT_EQ(Take(queue, 0), 0u);
    EXPECT_EQ(Take(queue, 1), 1u);
    EXPECT_EQ(queue.ModemFailed(0, 0), std::vector<std::size_t>{2});
    EXPECT_TRUE(queue.Called(0));
    EXPECT_FALSE(queue.Called(2));
    EXPECT_FALSE(queue.Next(0));  // it left the pool
    queue.Finished(1);
    const auto turn = queue.Next(1);
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->job, 0u);
    EXPECT_EQ(turn->attempt, 1);
    // The last modem at fault too: nothing is left for the meter.
    EXPECT_EQ(queue.ModemFailed(1, 0), std::vector<std::size_t>{0});
    EXPECT_FALSE(queue.Next(1));
}

// A meter pinned to one modem is never given to another.
TEST(DialQueue, APinnedMeterGoesToItsModemOnly) {
    DialQueue queue({1, std::nullopt}, 2, {2, 0}, nullptr);
    EXPECT_EQ(Take(queue, 0), 1u);
    queue.Finished(1);
    EXPECT_FALSE(queue.Next(0));
    EXPECT_EQ(Take(queue, 1), 0u);
}

// A stop ends a wait at once; what is left in line goes to whoever asks first.
TEST(DialQueue, AStopEndsTheWaitAndLeavesTheLineToBeTakenOnce) {
    std::atomic<bool> stop{false};
    DialQueue queue(Pinned(2), 1, {1, 60}, [&] { return stop.load(); });
    EXPECT_EQ(Take(queue, 0), 0u);
    EXPECT_TRUE(queue.TryAgain(0));
    EXPECT_EQ(Take(queue, 0), 1u);
    queue.Finished(1);
    auto waiting = std::async(std::launch::async, [&] { return queue.Next(0); });
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);  // the 60 s pause
    stop = true;
    EXPECT_EQ(waiting.wait_for(1s), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_EQ(queue.TakeLeft(), std::vector<std::size_t>{0});
    EXPECT_TRUE(queue.TakeLeft().empty());
}

}  // namespace
}  // namespace trv4::poll
