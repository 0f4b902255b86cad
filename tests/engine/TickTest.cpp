#include "tests/engine/EngineFixture.h"

#include "support/CUtilBridge.h"

#include <algorithm>
#include <filesystem>

namespace {

class Tick : public EngineTest {
protected:
    Tick() {
        user.load(R"({"user_id":"12","uniqueid":"u"})");
        g_activeProject = std::make_shared<CProject>(StringMap{{"job_id", "34"}, {"job_name", "Logo"}});
    }
    // Counters as a day file would leave them, set on the thread that owns them.
    void setCounters(std::int64_t seconds, std::int64_t next, std::int64_t interval) {
        onService([&] {
            app.secondsToday = seconds;
            app.nextCaptureAt = next;
            app.captureInterval = interval;
        });
    }
    std::string lastEvent() {
        desktop.drain();
        const auto events = desktop.events();
        return events.empty() ? "" : events.back();
    }
};

TEST_F(Tick, AddsASecondAndShowsItLastWithoutBadgeOutsideASession) {
    start();
    setCounters(3660, 5000, 620);
    tick();
    EXPECT_EQ(app.secondsToday, 3661);
    desktop.drain();
    EXPECT_EQ(desktop.events(),
              (std::vector<std::string>{"badge:", "workedToday:Time Worked Today : 01:01:01 "}));
    EXPECT_EQ(desktop.idle, 1);
    EXPECT_FALSE(app.cancelPendingWorkTimer()); // never armed: nothing to re-arm
}

TEST_F(Tick, ReArmsTimerOneWhenArmed) {
    start();
    setCounters(0, 5000, 620);
    desktop.working = true;
    app.armTimer(CMXApp::kWorkTimerId, 1);
    tick();
    EXPECT_TRUE(app.cancelPendingWorkTimer());
    EXPECT_EQ(lastEvent(), "workedToday:Time Worked Today : 00:00:01 ");
    EXPECT_EQ(desktop.count("badge:00:00:01"), 1);
}

TEST_F(Tick, CaptureFallsDueWhenTheCountReachesTheMomentAndRunsAfterTheTick) {
    start();
    setCounters(99, 101, 620);
    queueRandoms({33});
    tick();
    EXPECT_FALSE(log.contains("Ready for Capture"));
    int grabsInsideTick = -1;
    onService([&] {
        app.handleTimer(CMXApp::kWorkTimerId);
        grabsInsideTick = desktop.count("grabScreenShot");
    });
    settle();
    EXPECT_EQ(grabsInsideTick, 0);
    EXPECT_EQ(desktop.count("grabScreenShot"), 1);
    EXPECT_TRUE(log.contains("Ready for Capture"));
    EXPECT_TRUE(log.contains("12_34_1400000000_620"));
    EXPECT_EQ(app.captureName, "12_34_1400000000_620");
    EXPECT_EQ(app.captureInterval, 633);
    EXPECT_EQ(app.nextCaptureAt, 101 + 633);
    // The capture step saves the day file, so a crash loses at most one interval.
    EXPECT_EQ(CUtilBridge::readFile(dayFile("2014-05-13")), "101:734:633");
}

TEST_F(Tick, IdleBeyondTheGraceShortensTheCreditAndBringsTheNextCaptureForward) {
    start();
    struct Row {
        std::int64_t idle, interval, credit, beyond;
    };
    // The credit and the next moment take the same idle seconds off.
    const Row rows[] = {{0, 620, 620, 0}, {300, 620, 620, 0}, {301, 620, 619, 1}, {450, 620, 470, 150}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.idle);
        setCounters(1000, 1001, row.interval);
        desktop.idle = row.idle;
        queueRandoms({33});
        tick();
        settle();
        EXPECT_EQ(app.captureName, "12_34_1400000000_" + std::to_string(row.credit));
        EXPECT_EQ(app.nextCaptureAt, 1001 - row.beyond + 633);
    }
}

TEST_F(Tick, TheTickThatReachesTheIdleLimitSuspendsOnce) {
    start();
    setCounters(1000, 5000, 620);
    desktop.working = true;
    desktop.idle = 598;
    app.armTimer(CMXApp::kWorkTimerId, 1);
    tick();
    EXPECT_FALSE(log.contains("Idle detected"));
    tick();
    settle();
    EXPECT_EQ(log.count("Idle detected"), 1);
    EXPECT_EQ(desktop.count("setIdle"), 1);
    EXPECT_EQ(app.secondsToday, 1002 - 300);
    EXPECT_EQ(lastEvent(), "workedToday:Time Worked Today : 00:11:42 ");
    EXPECT_FALSE(app.cancelPendingWorkTimer());
    EXPECT_EQ(CUtilBridge::readFile(dayFile("2014-05-13")), "702:5000:620");
    // Past the limit nothing suspends again; the count keeps rising.
    tick();
    EXPECT_EQ(desktop.idle, 601);
    EXPECT_EQ(log.count("Idle detected"), 1);
}

TEST_F(Tick, TheTickStopsTimerOneItselfWhenNoSessionIsOn) {
    start();
    setCounters(0, 5000, 620);
    desktop.idle = 599;
    app.armTimer(CMXApp::kWorkTimerId, 1);
    tick();
    EXPECT_EQ(desktop.count("setIdle"), 1);
    EXPECT_FALSE(app.cancelPendingWorkTimer());
}

// The limit's 300 seconds come off the count once: the next capture is not
// brought forward by them a second time.
TEST_F(Tick, CaptureOnTheSuspendingTickTakesTheIdleSecondsBackOnce) {
    start();
    setCounters(999, 1000, 620);
    desktop.idle = 599;
    queueRandoms({33});
    tick();
    settle();
    EXPECT_EQ(app.captureName, "12_34_1400000000_321"); // 620 - 299
    EXPECT_EQ(app.secondsToday, 700);
    EXPECT_EQ(app.nextCaptureAt, 1000 - 299 + 633);
    // The capture controller hears that the capture fell due before the session is suspended, and is
    // asked for its screen after.
    const auto events = desktop.events();
    const auto at = [&](const char* event) {
        return std::find(events.begin(), events.end(), event) - events.begin();
    };
    EXPECT_LT(at("captureDue"), at("setIdle")) << ::testing::PrintToString(events);
    EXPECT_LT(at("setIdle"), at("grabScreenShot")) << ::testing::PrintToString(events);
    EXPECT_EQ(desktop.count("captureDue"), 1);
    EXPECT_EQ(desktop.count("grabScreenShot"), 1);
}

// Ids are used as they are when made of letters, digits and "-"; any other id
// (or none) skips the capture with one line naming the id.
TEST_F(Tick, CaptureNamesFollowTheRecordsAndUnusableIdsSkipTheCapture) {
    start();
    struct Row {
        const char* userJson;
        std::shared_ptr<CProject> project;
        std::string name; // empty: skipped
        const char* line; // the skip's log line
    };
    auto job = [](std::string id) {
        return std::make_shared<CProject>(StringMap{{"job_id", std::move(id)}});
    };
    const char* badUser = "Capture skipped: the user id holds characters other than letters, digits and "
                          "\"-\", so it cannot name a capture";
    const char* badJob = "Capture skipped: the job id holds characters other than letters, digits and "
                         "\"-\", so it cannot name a capture";
    const char* noUser = "Capture skipped: the user id is empty, so it cannot name a capture";
    const char* noJob = "Capture skipped: the job id is empty, so it cannot name a capture";
    const Row rows[] = {
        {R"({"user_id":"12"})", job("34"), "12_34_1400000000_620", nullptr},
        {R"({"user_id":"a-B9"})", job("-x-"), "a-B9_-x-_1400000000_620", nullptr},
        {"{}", job("34"), "", noUser},               // signed out
        {R"({"user_id":"12"})", nullptr, "", noJob}, // no active project
        {R"({"user_id":"12"})", job(""), "", noJob}, // an entry without job_id
        {R"({"user_id":".."})", job("34"), "", badUser},
        {R"({"user_id":"12"})", job("a/b"), "", badJob},
        {R"({"user_id":"1_2"})", job("34"), "", badUser}, // would shift the key's folders
        {R"({"user_id":"12"})", job("34.txt"), "", badJob},
        {R"({"user_id":"12\n"})", job("34"), "", badUser},
        {R"({"user_id":"12"})", job("3 4"), "", badJob},
        {R"({"user_id":"\u00e9"})", job("34"), "", badUser},
        {R"({"user_id":"12"})",
         job(std::string("3\0"
                         "4",
                         3)),
         "", badJob},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.userJson);
        {
            std::lock_guard lock(g_recordsMutex);
            user.load(row.userJson);
            g_activeProject = row.project;
        }
        setCounters(10, 11, 620);
        desktop.clearEvents();
        log.clear();
        tick();
        settle();
        EXPECT_EQ(app.captureName, row.name);
        EXPECT_EQ(desktop.count("grabScreenShot"), row.name.empty() ? 0 : 1);
        int skips = 0;
        for (const auto& line : log.texts())
            skips += line.rfind("Capture skipped", 0) == 0;
        EXPECT_EQ(skips, row.line ? 1 : 0);
        if (row.line) {
            EXPECT_EQ(log.count(row.line), 1);
        }
        EXPECT_EQ(app.secondsToday, 11); // the tick went on
    }
}

// Only timer 1 counts time: timer 305 logs its line and does nothing else, any
// other id does nothing at all.
TEST_F(Tick, OtherTimerIdsCountNoTimeAndTimer305OnlyLogs) {
    start();
    setCounters(599, 600, 620);
    settle();
    log.clear();
    onService([&] { app.handleTimer(CMXApp::kUploadsTimerId); });
    settle();
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Uploads Timer expired"});
    log.clear();
    onService([&] {
        for (const int id : {0, 2, 304, 306, -1})
            app.handleTimer(id);
    });
    settle();
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(app.secondsToday, 599);
    EXPECT_TRUE(app.captureName.empty());
    desktop.drain();
    EXPECT_TRUE(desktop.events().empty());
    EXPECT_FALSE(app.cancelPendingWorkTimer());
}

// An expiry that the timer service has already queued when Stop Work runs must
// not tick: it would re-arm the timer and keep the session going.
TEST_F(Tick, StopVoidsAnExpiryAlreadyOnItsWay) {
    start();
    setCounters(0, 5000, 620);
    std::atomic<bool> armed{false}, stopPosted{false};
    app.post([&] {
        app.armTimer(CMXApp::kWorkTimerId, 0);
        armed = true;
        // Hold the service until the stop is queued: the expiry then lands behind it.
        waitUntil([&] { return stopPosted.load(); });
    });
    ASSERT_TRUE(waitUntil([&] { return armed.load(); }));
    app.post([&] { app.disarmTimer(CMXApp::kWorkTimerId); });
    stopPosted = true;
    settle();
    settle();
    EXPECT_EQ(app.secondsToday, 0);
    EXPECT_FALSE(app.cancelPendingWorkTimer());
}

// Stop Work comes from the GUI thread; its write (with the fsync) runs on the
// main service thread instead.
TEST_F(Tick, StopWorkSavesTheDayFileOnTheMainServiceThread) {
    start();
    setCounters(77, 700, 650);
    std::atomic<bool> release{false};
    app.post([&] { waitUntil([&] { return release.load(); }); });
    app.disarmTimer(CMXApp::kWorkTimerId);
    EXPECT_FALSE(std::filesystem::exists(dayFile("2014-05-13")));
    release = true;
    settle();
    EXPECT_EQ(CUtilBridge::readFile(dayFile("2014-05-13")), "77:700:650");
}

// A kill -9 loses at most a minute: the tick writes the file every 60 worked seconds.
TEST_F(Tick, TheDayFileIsWrittenEverySixtyWorkedSeconds) {
    start();
    setCounters(1000, 5000, 620);
    tick(59);
    EXPECT_FALSE(std::filesystem::exists(dayFile("2014-05-13")));
    tick();
    EXPECT_EQ(CUtilBridge::readFile(dayFile("2014-05-13")), "1060:5000:620");
    tick(59);
    EXPECT_EQ(CUtilBridge::readFile(dayFile("2014-05-13")), "1060:5000:620");
    tick();
    EXPECT_EQ(CUtilBridge::readFile(dayFile("2014-05-13")), "1120:5000:620");
}

// A write that fails (here a folder stands where the file goes) is tried again
// at every tick until one succeeds; the worker is told once in the run.
TEST_F(Tick, AFailedDayFileWriteIsRetriedAtEveryTickAndToldOnce) {
    start();
    setCounters(1000, 5000, 620);
    std::filesystem::create_directories(dayFile("2014-05-13") + "/in-the-way");
    tick(62);
    desktop.drain();
    EXPECT_EQ(desktop.count("notify:Today's worked time cannot be saved: Is a directory"), 1);
    EXPECT_EQ(log.count("Could not write the day file " + dayFile("2014-05-13") +
                        ": Is a directory; it is tried again at every tick"),
              1);
    std::filesystem::remove_all(dayFile("2014-05-13"));
    tick();
    EXPECT_EQ(CUtilBridge::readFile(dayFile("2014-05-13")), "1063:5000:620");
    EXPECT_EQ(log.count("The day file " + dayFile("2014-05-13") + " is written again"), 1);
    // Written again, the file waits for the next 60 seconds.
    tick(59);
    EXPECT_EQ(CUtilBridge::readFile(dayFile("2014-05-13")), "1063:5000:620");
    // A later failure in the same run is logged, not told again.
    std::filesystem::remove(dayFile("2014-05-13"));
    std::filesystem::create_directories(dayFile("2014-05-13") + "/in-the-way");
    tick();
    EXPECT_FALSE(app.saveDayFileAtQuit());
    desktop.drain();
    EXPECT_EQ(desktop.count("notify:Today's worked time cannot be saved: Is a directory"), 1);
    std::filesystem::remove_all(dayFile("2014-05-13"));
    EXPECT_TRUE(app.saveDayFileAtQuit());
    EXPECT_EQ(CUtilBridge::readFile(dayFile("2014-05-13")), "1123:5000:620");
}

// Whatever the tick and the idle take-back make of the counters, the next
// launch reads the day file back: at the top of a day and just after 00:00.
TEST_F(Tick, WhatTheTickWritesTheReaderTakes) {
    const struct {
        const char* what;
        DayCounters from;
        std::int64_t idle;
        int ticks;
        DayCounters expected;
    } rows[] = {
        {"at the top of the day", {86400, 86900, 600}, 0, 6, {86400, 86894, 600}},
        {"a capture due at the top", {86399, 86401, 600}, 0, 2, {86400, 86400 + 600, 600}},
        {"suspended just after 00:00", {100, 700, 620}, 599, 1, {0, 700, 620}},
    };
    start();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        setCounters(row.from.secondsToday, row.from.nextCaptureAt, row.from.captureInterval);
        desktop.idle = row.idle;
        tick(row.ticks);
        settle();
        EXPECT_EQ(app.counters(), row.expected);
        ASSERT_TRUE(app.saveDayFile());
        const DayFileRead read = DayFile::parse(CUtilBridge::readFile(dayFile("2014-05-13")));
        EXPECT_EQ(read.counters, row.expected) << read.why;
    }
}

// The first tick of a new UTC day closes the old day's file and counts from 0,
// with the next capture as many seconds away as before.
TEST_F(Tick, TheDayRollsOverAtTheFirstTickOfANewUtcDay) {
    nowMs = 1400025600000LL - 2000; // 2014-05-13 23:59:58 UTC
    start();
    setCounters(5000, 5400, 620);
    tick();
    EXPECT_EQ(app.secondsToday, 5001);
    nowMs = 1400025600000LL + 500; // 2014-05-14 00:00:00.5
    desktop.clearEvents();
    tick();
    EXPECT_EQ(CUtilBridge::readFile(dayFile("2014-05-13")), "5001:5400:620");
    EXPECT_EQ(app.counters(), (DayCounters{1, 399, 620}));
    EXPECT_EQ(lastEvent(), "workedToday:Time Worked Today : 00:00:01 ");
    app.saveDayFile();
    EXPECT_EQ(CUtilBridge::readFile(dayFile("2014-05-14")), "1:399:620");
    EXPECT_EQ(CUtilBridge::readFile(dayFile("2014-05-13")), "5001:5400:620");
    // A clock set back a day gives the later day's second back to the earlier one.
    nowMs = 1400025600000LL - 2000;
    tick();
    EXPECT_EQ(app.counters(), (DayCounters{5003, 5400, 620}));
    app.saveDayFile();
    EXPECT_EQ(CUtilBridge::readFile(dayFile("2014-05-13")), "5003:5400:620");
    EXPECT_FALSE(std::filesystem::exists(dayFile("2014-05-14")));
}

// A day file whose next capture is already behind the count captures on the first tick.
TEST_F(Tick, ANextCaptureBehindTheLoadedCountCapturesOnTheFirstTick) {
    std::filesystem::create_directories(folder() + "/sys");
    ASSERT_TRUE(CUtilBridge::writeFile(dayFile("2014-05-13"), "5000:100:620"));
    start();
    queueRandoms({33});
    tick();
    settle();
    EXPECT_EQ(desktop.count("grabScreenShot"), 1);
    EXPECT_EQ(app.counters(), (DayCounters{5001, 5001 + 633, 633}));
}

} // namespace
