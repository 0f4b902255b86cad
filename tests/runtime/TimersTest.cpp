#include "tests/runtime/RuntimeFixture.h"

#include "tests/common/WallClockShift.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST_F(RuntimeTest, StartingAPendingTimerReplacesItsWait) {
    start();
    std::atomic<int> first{0}, second{0};
    onService([&] {
        core.startTimer(
            5, 60, [&] { ++first; }, false);
        core.startTimer(
            5, 0, [&] { ++second; }, false);
    });
    ASSERT_TRUE(waitUntil([&] { return second == 1; }));
    waitForLine("Timer interrupted : 5");
    EXPECT_EQ(first, 0);
    EXPECT_EQ(log.count("Timer interrupted : 5"), 1);
}

TEST_F(RuntimeTest, HandlerRearmingItsOwnTimerWritesNoInterruptedLine) {
    start();
    std::atomic<int> ticks{0};
    std::function<void()> tick = [&] {
        if (++ticks < 3)
            core.startTimer(1, 0, tick, false);
    };
    onService([&] { core.startTimer(1, 0, tick, false); });
    ASSERT_TRUE(waitUntil([&] { return ticks == 3; }));
    settle();
    EXPECT_EQ(log.count("Timer interrupted : 1"), 0);
}

TEST_F(RuntimeTest, StopCancelsOnceAndAStopWithoutAWaitWritesNothing) {
    start();
    std::atomic<int> calls{0};
    int neverStarted = -1;
    onService([&] {
        neverStarted = core.stopTimer(9);
        core.startTimer(
            7, 60, [&] { ++calls; }, false);
        core.stopTimer(7);
        core.stopTimer(7);
    });
    waitForLine("Timer interrupted : 7");
    EXPECT_EQ(neverStarted, 0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(log.count("Timer interrupted : 7"), 1);
    onService([&] { EXPECT_EQ(core.timers.count(9), 0u); });
    // A later start for the never-started id creates its timer.
    onService([&] {
        core.startTimer(
            9, 0, [&] { ++calls; }, false);
    });
    ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
}

TEST_F(RuntimeTest, InterruptedLineWritesTheIdInDecimalWithItsSign) {
    start();
    onService([&] {
        core.startTimer(
            -3, 60, [] {}, false);
        core.stopTimer(-3);
    });
    waitForLine("Timer interrupted : -3");
    EXPECT_EQ(log.count("Timer interrupted : -3"), 1);
}

// The service is not started here, so no wait can end while the expiry is set.
TEST_F(RuntimeTest, StopTimerReturnsRemainingSecondsWithoutWholeHours) {
    struct Row {
        double remaining;
        int expected;
    };
    const Row rows[] = {{1.5, 1}, {61, 61}, {3600, 0}, {3661.5, 61}, {-0.5, 0}, {-1.5, -1}};
    for (const Row& row : rows) {
        core.startTimer(
            4, 0, [] {}, false);
        // Half a millisecond of slack for the time between setting and reading.
        const auto micros = static_cast<long long>(row.remaining * 1e6) + 500;
        core.timers.at(4)->expires_after(std::chrono::microseconds(micros));
        EXPECT_EQ(core.stopTimer(4), row.expected) << "remaining " << row.remaining << " s";
    }
}

// One real second: a zero-second wait is often delivered before a stop can
// reach it, and a delivered expiry cannot be withdrawn.
TEST_F(RuntimeTest, RepeatingTimerIsRearmedAfterEachExpiryButNotAfterCancel) {
    start();
    std::atomic<int> fired{0};
    onService([&] {
        core.startTimer(
            2, 1, [&] { ++fired; }, true);
    });
    ASSERT_TRUE(waitUntil([&] { return fired == 1; }));
    settle();
    onService([&] {
        EXPECT_GT(core.timers.at(2)->expiry() - std::chrono::steady_clock::now(),
                  std::chrono::milliseconds(500));
        core.stopTimer(2);
    });
    waitForLine("Timer interrupted : 2");
    EXPECT_EQ(log.count("Timer interrupted : 2"), 1);
    onService([&] { EXPECT_EQ(core.timers.at(2)->cancel(), 0u); }); // nothing pending: not re-armed
    EXPECT_EQ(fired, 1);
}

TEST_F(RuntimeTest, ZeroSecondTimerFiresFromItsCompletionNeverInsideStart) {
    start();
    std::atomic<bool> fired{false};
    bool firedInsideStart = true;
    std::thread::id handlerThread, serviceThread;
    onService([&] {
        serviceThread = std::this_thread::get_id();
        core.startTimer(
            3, 0,
            [&] {
                handlerThread = std::this_thread::get_id();
                fired = true;
            },
            false);
        firedInsideStart = fired;
    });
    ASSERT_TRUE(waitUntil([&] { return fired.load(); }));
    EXPECT_FALSE(firedInsideStart);
    EXPECT_EQ(handlerThread, serviceThread);
}

// The wall clock set back an hour between two ticks of a one-second timer
// that re-arms itself, as the work tick does: the ticks go on at their pace.
TEST_F(RuntimeTest, ARearmedSecondTimerGoesOnThroughAWallClockSetBack) {
    using namespace std::chrono;
    start();
    std::atomic<int> ticks{0};
    std::atomic<bool> running{true};
    std::function<void()> tick = [&] {
        ++ticks;
        if (running)
            core.startTimer(1, 1, tick, false);
    };
    onService([&] { core.startTimer(1, 1, tick, false); });
    ASSERT_TRUE(waitUntil([&] { return ticks >= 2; }, seconds(10)));

    const auto wallBefore = system_clock::now();
    WallClockShift setBack(-3600);
    ASSERT_LT(system_clock::now(), wallBefore - minutes(59)) << "the wall clock did not move";
    const int before = ticks;
    const auto shifted = steady_clock::now();
    EXPECT_TRUE(waitUntil([&] { return ticks >= before + 3; }, seconds(20)))
        << ticks - before << " ticks after the wall clock was set back";
    // Three ticks a second apart: not earlier than two seconds after the jump.
    EXPECT_GE(steady_clock::now() - shifted, milliseconds(1900));

    onService([&] {
        running = false;
        core.stopTimer(1);
    });
    settle();
}

// Both threads arm and stop the same timers at once; every wait must end
// exactly once, by its handler or by one interrupted line.
TEST_F(RuntimeTest, TimersArmedAndStoppedFromTwoThreadsAtOnceStayConsistent) {
    start();
    constexpr int rounds = 2000;
    std::atomic<int> handled{0};
    auto churn = [&](int seed) {
        for (int i = 0; i < rounds; ++i) {
            const int id = (i + seed) % 3;
            core.startTimer(
                id, (i % 4 == 0) ? 0 : 30, [&] { ++handled; }, false);
            if (i % 3 == 0)
                core.stopTimer(id);
        }
    };
    std::promise<void> serviceDone;
    core.post([&] {
        churn(1);
        serviceDone.set_value();
    });
    churn(0);
    serviceDone.get_future().wait();
    for (int id = 0; id < 3; ++id)
        core.stopTimer(id);
    auto interrupted = [&] {
        int n = 0;
        for (int id = 0; id < 3; ++id)
            n += log.count("Timer interrupted : " + std::to_string(id));
        return n;
    };
    EXPECT_TRUE(waitUntil([&] { return handled + interrupted() == 2 * rounds; }))
        << handled << " handled, " << interrupted() << " interrupted";
}

} // namespace
