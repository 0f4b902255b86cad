/*
 * Tests CDispatcher's runJob, post and dispatch through the RuntimeTest fixture, and lanes on a
 * CTimers built with two lanes. A job runs on a dispatch thread and its result comes back to its
 * callback on the service thread, between a "Thread Started" and a "Thread Ended" line tagged with
 * the dispatch thread; a throwing job answers with a failure text instead. Within a lane, jobs run
 * one at a time in hand-over order, and a lane that blocks does not hold up the others. Posted
 * work keeps each thread's posting order, and dispatch on the service thread runs in place.
 */
#include "tests/runtime/RuntimeFixture.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

TEST_F(RuntimeTest, JobHandedOverBeforeStartRunsOnceStarted) {
    // Atomic, because the callback bumps it on the service thread while waitUntil reads it on the
    // test thread.
    std::atomic<int> calls{0};
    // Handed over before start: the job must be kept and run once start brings up dispatch thread
    // 1.
    core.runJob([] { return std::string("r"); },
                [&](const std::string& r) {
                    EXPECT_EQ(r, "r");
                    ++calls;
                });
    start();
    ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
    EXPECT_TRUE(log.contains("Started dispatch thread # 1"));
}

TEST_F(RuntimeTest, ResultReachesCallbackUnchangedAndExactlyOnce) {
    start();
    // An empty result and one with a NUL inside (the length-10 constructor) check that results
    // travel as whole std::string values.
    const std::vector<std::string> results = {"", "reply text", std::string("nul\0inside", 10)};
    std::mutex m;
    std::vector<std::string> seen;
    std::vector<std::thread::id> threads;
    // The start and end lines written when each callback ran.
    std::vector<std::pair<int, int>> linesAtCallback;
    for (const auto& r : results)
        core.runJob([r] { return r; },
                    [&](const std::string& got) {
                        std::lock_guard lock(m);
                        seen.push_back(got);
                        threads.push_back(std::this_thread::get_id());
                        // Counting start and end lines from inside the callback records where in
                        // its job's pair of lines each callback runs.
                        linesAtCallback.emplace_back(log.count("Thread Started. Num Thread : 1"),
                                                     log.count("Thread Ended."));
                    });
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(m);
        return seen.size() == results.size();
    }));
    settle();
    EXPECT_EQ(seen, results);
    std::thread::id serviceThread;
    // onService runs the lambda on the service thread, which gives its id to compare the
    // callbacks' threads with.
    onService([&] { serviceThread = std::this_thread::get_id(); });
    for (auto id : threads)
        EXPECT_EQ(id, serviceThread);
    // Start line, callback, end line for each job; the callback runs between them.
    EXPECT_EQ(log.count("Thread Started. Num Thread : 1"), 3);
    EXPECT_EQ(log.count("Thread Ended."), 3);
    // At job k's callback, k start lines and k − 1 end lines are written, e.g. {2, 1} for the
    // second job: each callback falls after its own start line and before its end line, and jobs
    // never overlap.
    EXPECT_EQ(linesAtCallback, (std::vector<std::pair<int, int>>{{1, 0}, {2, 1}, {3, 2}}));
    const auto lines = log.lines();
    // Written on the service thread, tagged with the dispatch thread.
    for (const auto& line : lines) {
        if (line.find("Thread Started") != std::string::npos ||
            line.find("Thread Ended") != std::string::npos) {
            // Both kinds of job line must carry a tag other than the main service thread's.
            EXPECT_NE(LogCapture::tagOf(line), LogCapture::tagOf(lineOf("Main service Thread"))) << line;
        }
    }
}

// A callback that throws still has its job's end line written, before the
// service's error line, and the jobs behind it answer as usual.
TEST_F(RuntimeTest, CallbackThatThrowsKeepsItsEndLineAndTheNextJobAnswers) {
    start();
    std::atomic<int> calls{0};
    core.runJob([] { return std::string("first"); },
                [&](const std::string&) {
                    ++calls;
                    throw std::runtime_error("callback failed");
                });
    core.runJob([] { return std::string("second"); }, [&](const std::string&) { ++calls; });
    ASSERT_TRUE(waitUntil([&] { return calls == 2; }));
    settle();
    EXPECT_EQ(calls, 2);
    // The first job's end line comes before the service's error line for the throwing callback,
    // and the second job still runs with its own pair of lines.
    const std::vector<std::string> expected = {"Thread Started. Num Thread : 1", "Thread Ended.",
                                               "error in io_service run : callback failed",
                                               "Thread Started. Num Thread : 1", "Thread Ended."};
    std::vector<std::string> jobLines;
    // Only job lines and service error lines are kept, so other log lines cannot upset the
    // comparison.
    for (const auto& text : log.texts())
        if (text.find("Thread ") == 0 || text.find("error in io_service") == 0)
            jobLines.push_back(text);
    EXPECT_EQ(jobLines, expected);
}

TEST_F(RuntimeTest, JobsFromTwoThreadsRunOneAtATimeInHandOverOrder) {
    start();
    constexpr int perThread = 40;
    std::mutex handOver;
    std::vector<int> handedOver, ran, called;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto hand = [&](int base) {
        for (int i = 0; i < perThread; ++i) {
            const int id = base + i;
            // One lock covers both the record and the hand-over, so handedOver holds the order in
            // which runJob received the jobs from the two threads.
            std::lock_guard lock(handOver);
            handedOver.push_back(id);
            core.runJob(
                [&, id] {
                    // A nonzero value before the add means another job was still inside, that is,
                    // two jobs overlapped.
                    if (inside.fetch_add(1) != 0)
                        overlapped = true;
                    ran.push_back(id);
                    // The yield widens the window in which an overlapping job would be caught.
                    std::this_thread::yield();
                    inside.fetch_sub(1);
                    return std::to_string(id);
                },
                [&](const std::string& r) {
                    // The same mutex as the hand-over, since the waitUntil on the test thread
                    // reads called under it.
                    std::lock_guard calledLock(handOver);
                    called.push_back(std::stoi(r));
                });
        }
    };
    // Ids 1000 to 1039 come from the other thread and 0 to 39 from this one, interleaved wherever
    // each thread gets the lock.
    std::thread other(hand, 1000);
    hand(0);
    other.join();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(handOver);
        return called.size() == 2 * perThread;
    }));
    EXPECT_FALSE(overlapped);
    // Both the order jobs started in and the order callbacks ran in must equal the hand-over
    // order.
    EXPECT_EQ(ran, handedOver);
    EXPECT_EQ(called, handedOver);
}

// A job that throws still answers its caller, with the failure text it was
// handed over with, in its place among the callbacks.
TEST_F(RuntimeTest, ThrowingJobEndsAsItsFailureTextAndTheNextJobRuns) {
    start();
    std::mutex m;
    std::vector<std::string> replies;
    auto record = [&](const std::string& r) {
        std::lock_guard lock(m);
        replies.push_back(r);
    };
    // The third argument is the text handed back if the job throws; the second job passes none and
    // gets CDispatcher::kJobFailed, as the replies check shows.
    core.runJob([]() -> std::string { throw std::runtime_error("job failed"); }, record,
                "error : curl failed!");
    core.runJob([]() -> std::string { throw 42; }, record);
    core.runJob([] { return std::string("ok"); }, record);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(m);
        return replies.size() == 3;
    }));
    settle();
    EXPECT_EQ(replies, (std::vector<std::string>{"error : curl failed!", CDispatcher::kJobFailed, "ok"}));
    // A throwing job writes "Error in running thread." where "Thread Ended." would go, so only the
    // third job has an end line.
    const std::vector<std::string> expected = {"Thread Started. Num Thread : 1", "Error in running thread.",
                                               "Thread Started. Num Thread : 1", "Error in running thread.",
                                               "Thread Started. Num Thread : 1", "Thread Ended."};
    std::vector<std::string> jobLines;
    for (const auto& line : log.lines())
        if (line.find("Thread Started") != std::string::npos ||
            line.find("running thread") != std::string::npos ||
            line.find("Thread Ended") != std::string::npos)
            jobLines.push_back(line);
    ASSERT_EQ(jobLines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(LogCapture::stripTag(jobLines[i]), expected[i]);
    // The lines carry the dispatch thread's tag.
    EXPECT_EQ(LogCapture::tagOf(jobLines[0]), LogCapture::tagOf(jobLines[1]));
    EXPECT_NE(LogCapture::tagOf(jobLines[0]), CCore::threadTag());
}

// Posted work runs on the service thread in posting order: each thread's posts
// in the order it made them, those made before start first.
TEST_F(RuntimeTest, PostedWorkRunsInPostingOrderPerThread) {
    std::vector<int> ran; // only the service thread touches it
    std::vector<std::thread::id> threads;
    auto record = [&](int id) {
        return [&, id] {
            ran.push_back(id);
            threads.push_back(std::this_thread::get_id());
        };
    };
    // These three are posted before start and must run first, ahead of every later post.
    for (int i = 0; i < 3; ++i)
        core.post(record(i));
    start();
    // The other thread's 50 posts interleave with this thread's 47 in any order; 3 + 47 + 50 gives
    // the 100 checked below, and only each thread's own order is compared.
    std::thread other([&] {
        for (int i = 0; i < 50; ++i)
            core.post(record(1000 + i));
    });
    for (int i = 3; i < 50; ++i)
        core.post(record(i));
    other.join();
    settle();
    std::thread::id serviceThread;
    onService([&] { serviceThread = std::this_thread::get_id(); });
    ASSERT_EQ(ran.size(), 100u);
    EXPECT_EQ(std::vector<int>(ran.begin(), ran.begin() + 3), (std::vector<int>{0, 1, 2}));
    std::vector<int> mine, theirs;
    for (int id : ran)
        (id < 1000 ? mine : theirs).push_back(id);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(mine[i], i);
        EXPECT_EQ(theirs[i], 1000 + i);
    }
    for (auto id : threads)
        EXPECT_EQ(id, serviceThread);
}

TEST_F(RuntimeTest, PostFromHandlerRunsAfterTheHandlerReturns) {
    start();
    bool handlerDone = false, sawDone = false;
    onService([&] {
        // Posted before handlerDone is set yet it sees true, so post from the service thread never
        // runs the work in place.
        core.post([&] { sawDone = handlerDone; });
        handlerDone = true;
    });
    settle();
    EXPECT_TRUE(sawDone);
}

TEST_F(RuntimeTest, DispatchRunsInPlaceOnTheServiceThread) {
    start();
    bool ranInPlace = false;
    onService([&] {
        bool ran = false;
        // Unlike post, dispatch on the service thread runs the work before it returns, so ran is
        // already true.
        core.dispatch([&] { ran = true; });
        ranInPlace = ran;
    });
    EXPECT_TRUE(ranInPlace);
}

} // namespace

namespace {

// Each lane runs its own jobs: one that blocks holds up its lane only.
TEST(DispatcherLanes, AJobThatBlocksHoldsUpItsOwnLaneOnly) {
    LogCapture log;
    // Built with 2, giving lanes 0 and 1 and a second dispatch thread; both bases are started
    // explicitly, the core first.
    CTimers core(2);
    core.CCore::start();
    core.CDispatcher::start();
    std::promise<void> release;
    // Shared, so the job can hold its own copy by value.
    std::shared_future<void> released = release.get_future().share();
    std::mutex m;
    std::vector<std::string> replies;
    auto record = [&](const std::string& r) {
        std::lock_guard lock(m);
        replies.push_back(r);
    };
    core.runJob(
        [released] {
            released.wait();
            return std::string("blocked");
        },
        record);
    // No lane given, so it waits in the blocked job's lane.
    core.runJob([] { return std::string("behind it"); }, record);
    // kJobFailed is passed only to reach the lane argument, lane 1.
    core.runJob([] { return std::string("other lane"); }, record, CDispatcher::kJobFailed, 1);
    // A lane beyond the last runs on the last.
    core.runJob([] { return std::string("beyond"); }, record, CDispatcher::kJobFailed, 7);
    auto seen = [&] {
        std::lock_guard lock(m);
        return replies;
    };
    ASSERT_TRUE(waitUntil([&] { return seen().size() == 2; }));
    // While lane 0 is blocked, only lane 1's two replies arrive.
    EXPECT_EQ(seen(), (std::vector<std::string>{"other lane", "beyond"}));
    release.set_value();
    ASSERT_TRUE(waitUntil([&] { return seen().size() == 4; }));
    // Once released, lane 0 answers in hand-over order.
    EXPECT_EQ(seen(), (std::vector<std::string>{"other lane", "beyond", "blocked", "behind it"}));
    EXPECT_TRUE(log.contains("Started dispatch thread # 2"));
    core.stop();
}

} // namespace
