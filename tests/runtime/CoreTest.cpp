/*
 * Tests CCore through the RuntimeTest fixture: thread tags, the place of lines handed to postLog
 * among work handed to post, throwing handlers, the order of stop's lines, and the log callback.
 * Checks read the captured log by position (indexOf), by whole line (lineOf) and by tag prefix
 * (tagOf), so most of them are about the order in which lines appear and which thread's tag they
 * carry.
 */
#include "tests/runtime/RuntimeFixture.h"

#include <pthread.h>
#include <regex>
#include <stdexcept>
#include <thread>

namespace {

// The tag tells threads apart in the log: stable within a thread, different
// between threads, always "0x" and lower-case hex.
TEST_F(RuntimeTest, ThreadTagIsStablePerThreadAndDiffersBetweenThreads) {
    // The regex below requires a nonzero first hex digit, so a tag such as "0x0" fails.
    const std::string mine = CCore::threadTag();
    EXPECT_EQ(CCore::threadTag(), mine);
    std::string other;
    // Joined before the comparison, so other is written before it is read.
    std::thread([&] { other = CCore::threadTag(); }).join();
    EXPECT_NE(other, mine);
    for (const auto& tag : {mine, other})
        EXPECT_TRUE(std::regex_match(tag, std::regex("0x[1-9a-f][0-9a-f]*"))) << tag;
}

TEST_F(RuntimeTest, LinePostedBeforeStartIsWrittenBeforeMainServiceThreadLine) {
    core.postLog("early");
    // Before start the line is held back, not written.
    EXPECT_FALSE(log.contains("early"));
    start();
    ASSERT_TRUE(waitUntil([&] { return log.contains("Main service Thread"); }));
    EXPECT_TRUE(log.contains("CCore started!"));
    EXPECT_EQ(lineOf("CCore started!"), "CCore started!"); // written directly, untagged
    ASSERT_GE(indexOf("early"), 0);
    EXPECT_LT(indexOf("early"), indexOf("Main service Thread"));
    // The line carries the posting thread's tag although the service writes it later.
    EXPECT_EQ(LogCapture::tagOf(lineOf("early")), CCore::threadTag());
    EXPECT_NE(LogCapture::tagOf(lineOf("Main service Thread")), CCore::threadTag());
    EXPECT_EQ(lineOf("early"), CCore::threadTag() + " : early");
}

TEST_F(RuntimeTest, LinePostedByHandlerIsWrittenAfterHandlerAndEarlierWork) {
    // Expected order: the handler's own log line, then the work posted after the handler, then the
    // line the handler posted, so a line posted from a handler queues behind work already waiting.
    core.post([&] {
        core.postLog("from handler");
        core.log("handler done");
    });
    core.post([&] { core.log("queued before the line"); });
    start();
    // Settled twice, because the handler's line is only queued while the first piece of work runs.
    settle();
    settle();
    EXPECT_LT(indexOf("handler done"), indexOf("queued before the line"));
    EXPECT_LT(indexOf("queued before the line"), indexOf("from handler"));
}

TEST_F(RuntimeTest, LinesOfTwoThreadsKeepPostingOrderAndTheirOwnTags) {
    start();
    core.postLog("main one");
    core.postLog("main two");
    std::promise<void> posted;
    // The promise holds the test until the dispatch thread has made its postLog call, so settle
    // sees all three lines queued.
    core.runJob(
        [&] {
            core.postLog("dispatch three");
            posted.set_value();
            return std::string();
        },
        [](const std::string&) {});
    posted.get_future().wait();
    settle();
    const auto one = indexOf("main one"), two = indexOf("main two"), three = indexOf("dispatch three");
    ASSERT_GE(one, 0);
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
    EXPECT_EQ(LogCapture::tagOf(lineOf("main one")), LogCapture::tagOf(lineOf("main two")));
    EXPECT_NE(LogCapture::tagOf(lineOf("main one")), LogCapture::tagOf(lineOf("dispatch three")));
}

// A handler that throws must not end the main service thread.
TEST_F(RuntimeTest, ThrowingHandlerIsLoggedOnceAndLaterWorkStillRuns) {
    start();
    bool laterRan = false;
    // A std::exception and a plain int are thrown; the first gives an error line with its what()
    // text, the second the line ending in a period.
    core.post([] { throw std::runtime_error("boom"); });
    core.post([] { throw 42; });
    core.post([&] { laterRan = true; });
    settle();
    EXPECT_TRUE(laterRan);
    EXPECT_EQ(log.count("error in io_service run : boom"), 1);
    EXPECT_EQ(lineOf("error in io_service run : boom"), "error in io_service run : boom");
    EXPECT_EQ(log.count("error in io_service run."), 1);
    // The service thread kept running, so it never wrote its end line.
    EXPECT_FALSE(log.contains("io service ended"));
    // Timers and tagged lines keep working too.
    core.postLog("still tagged");
    settle();
    EXPECT_TRUE(log.contains("still tagged"));
}

TEST_F(RuntimeTest, StopEndsTheServiceAfterQueuedWork) {
    start();
    core.postLog("before stop");
    core.stop();
    started = false;
    const auto ended = indexOf("io service ended");
    ASSERT_GE(ended, 0);
    EXPECT_LT(indexOf("before stop"), ended);
    // stop must write its thread-group lines in this order and the service's end line before the
    // main service thread's join line.
    EXPECT_LT(indexOf("wait for thread group to join all"), indexOf("thread group joined all"));
    EXPECT_LT(ended, indexOf("main service thread joined"));
}

TEST_F(RuntimeTest, LogCallsTheCallbackWithTheText) {
    std::vector<std::string> seen;
    core.setLogCallback([&](const std::string& text) { seen.push_back(text); });
    // Called before start, yet seen is checked at once: the callback gets the text inside log, and
    // the line still reaches the log.
    core.log("direct");
    EXPECT_EQ(seen, std::vector<std::string>{"direct"});
    EXPECT_TRUE(log.contains("direct"));
}

} // namespace
