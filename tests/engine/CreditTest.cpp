#include "tests/engine/EngineFixture.h"

#include "engine/CCaptureStore.h"

#include <atomic>
#include <cstdlib>
#include <random>

namespace {

// What the worker does in one stretch of seconds: active (the monitors reset
// the idle count before each tick), or away (no activity at all).
struct Stretch {
    bool active;
    int seconds;
};

// Drives the engine second by second as a worker would: activity resets the
// idle count before a tick, the tick at the idle limit suspends the session,
// and the next activity resumes it. Keeps the books: the ticks counted, what
// the captures credit and what the idle limit takes back.
class Credits : public EngineTest {
protected:
    Credits() {
        user.load(R"({"user_id":"12","uniqueid":"u"})");
        g_activeProject = std::make_shared<CProject>(StringMap{{"job_id", "34"}});
        // On the main service thread, from the capture step.
        desktop.onGrab = [this] {
            const std::string& name = app.captureName;
            credited += std::stoll(name.substr(name.rfind('_') + 1));
            ++captures;
        };
        start();
        desktop.working = true;
    }

    void beginBooks(std::int64_t interval = 620) {
        onService([&] {
            app.secondsToday = 1000;
            app.nextCaptureAt = 1000 + interval;
            app.captureInterval = interval;
        });
        nowMs = kMorning; // the day never reaches midnight
        desktop.idle = 0;
        desktop.onIdle = false;
        ticks = credited = takenBack = 0;
        captures = 0;
        firstBreak = -1;
    }

    // One second of the worker's day.
    void second(bool active) {
        nowMs += 1000;
        if (active) {
            desktop.idle = 0;
            desktop.onIdle = false; // the monitors resume a suspended session
        } else if (desktop.onIdle) {
            return; // suspended: nothing ticks
        }
        onService([&] {
            // The capture step of the tick before has run: the books and the
            // engine agree on the seconds counted and not yet credited.
            if (firstBreak < 0 &&
                uncredited() != app.captureInterval - (app.nextCaptureAt - app.secondsToday))
                firstBreak = ticks;
            const std::int64_t before = app.secondsToday;
            app.handleTimer(CMXApp::kWorkTimerId);
            ++ticks;
            takenBack += before + 1 - app.secondsToday;
        });
        if (ticks % 64 == 0) {
            desktop.drain();
            desktop.clearEvents();
        }
    }

    void live(const std::vector<Stretch>& day) {
        for (const Stretch& stretch : day)
            for (int s = 0; s < stretch.seconds; ++s)
                second(stretch.active);
    }

    // Works on until a capture falls due with no idle seconds: then every
    // second counted has been credited or taken back.
    void closeBooks() {
        const int before = captures;
        for (int s = 0; s < 2000 && captures == before; ++s) {
            second(true);
            onService([] {}); // its capture step has run
        }
        settle();
        ASSERT_GT(captures.load(), before) << "no capture fell due";
        EXPECT_EQ(firstBreak, -1) << "the books first disagree before tick " << firstBreak;
        EXPECT_EQ(credited + takenBack, ticks) << credited.load() << " credited and " << takenBack
                                               << " taken back for " << ticks << " seconds counted";
    }

    std::int64_t uncredited() const { return ticks - credited - takenBack; }

    static constexpr long long kMorning = 1400000000700; // 16:53:20.7 UTC

    std::int64_t ticks = 0, takenBack = 0;
    // Kept by the capture step, which runs on the service thread after the tick that posted it.
    std::atomic<std::int64_t> credited{0};
    std::atomic<int> captures{0};
    std::int64_t firstBreak = -1;
};

// The edges: the stretch away begins so that the capture falls due at the
// given idle count (the first capture is due at the 620th tick).
TEST_F(Credits, AddUpWhereTheCaptureMeetsTheIdleStretch) {
    const struct {
        const char* what;
        std::vector<Stretch> day;
    } rows[] = {
        {"due at idle 300: the full interval", {{true, 320}, {false, 1000}}},
        {"due at idle 301", {{true, 319}, {false, 1000}}},
        {"due at idle 450", {{true, 170}, {false, 1000}}},
        {"due at idle 599: on the tick that reaches the limit", {{true, 21}, {false, 1000}}},
        {"the limit just after the capture", {{true, 22}, {false, 1000}}},
        {"due at idle 450, back just before the limit", {{true, 170}, {false, 598}, {true, 30}}},
        {"back just before the limit, no capture in the stretch", {{true, 5}, {false, 598}, {true, 10}}},
        {"two limits in one interval", {{true, 2}, {false, 700}, {true, 1}, {false, 700}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        beginBooks();
        live(row.day);
        closeBooks();
    }
}

TEST_F(Credits, TheWorkedExampleStillCreditsItsSeconds) {
    beginBooks();
    live({{true, 170}, {false, 450}}); // the 620th tick finds 450 idle seconds
    settle();
    EXPECT_EQ(app.captureName, "12_34_1400000620_470");
    closeBooks();
}

// Random days of work and idleness through the tick; the books add up in every one.
TEST_F(Credits, AddUpOverRandomDays) {
    std::vector<std::uint32_t> seeds = {1, 2, 3, 4, 5, 6, 7, 8};
    if (const char* replay = std::getenv("MOXTREL_CREDIT_SEED"))
        seeds = {static_cast<std::uint32_t>(std::strtoul(replay, nullptr, 10))};
    else
        seeds.push_back(std::random_device{}());
    for (const std::uint32_t seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " (MOXTREL_CREDIT_SEED=" + std::to_string(seed) +
                     " replays it)");
        std::mt19937 random(seed);
        auto draw = [&](int low, int high) {
            return std::uniform_int_distribution<int>(low, high)(random);
        };
        beginBooks(draw(600, 659));
        std::vector<Stretch> day;
        for (int total = 0; total < 3000;) {
            Stretch stretch{draw(0, 2) != 0, 0};
            if (stretch.active)
                stretch.seconds = draw(1, 400);
            else if (draw(0, 2) == 0)
                stretch.seconds = draw(290, 310); // around the grace
            else if (draw(0, 1) == 0)
                stretch.seconds = draw(595, 605); // around the limit
            else
                stretch.seconds = draw(1, 900);
            total += stretch.seconds;
            day.push_back(stretch);
        }
        live(day);
        closeBooks();
    }
}

// A worker's seconds go to that worker alone: worker A works, signs out, B
// signs in and works until the capture that was due anyway.
class ChangeOfWorker : public Credits {
protected:
    void signIn(const std::string& id) {
        onService([&] { app.onLoginReply(R"({"uniqueid":"u-)" + id + R"(","user_id":")" + id + R"("})"); });
        std::lock_guard lock(g_recordsMutex);
        g_activeProject = std::make_shared<CProject>(StringMap{{"job_id", "9" + id}});
    }
    void signOut() {
        {
            std::lock_guard lock(g_recordsMutex);
            user = CUser();
        }
        app.signedOut();
    }
    // A shot of the capture window, or the screen a timed capture asked for, stored as the capture stores it.
    void store(CCaptureStore::Shot shot) {
        onService([&] {
            CCaptureStore::store(app, {"full " + std::to_string(++shots), "prev", "thumb"}, shot);
        });
    }
    void windowShot() { store(CCaptureStore::Shot::Window); }
    // The full-size images in the queue, by the start of their names.
    std::vector<std::string> stored() {
        settle();
        std::vector<std::string> names;
        for (const std::string& path : queue())
            if (path.find(".txt") == std::string::npos && path.find("_prev") == std::string::npos &&
                path.find("_tm") == std::string::npos)
                names.push_back(path.substr(path.rfind('/') + 1, 22));
        std::sort(names.begin(), names.end());
        return names;
    }
    int shots = 0;
};

TEST_F(ChangeOfWorker, TheNextCaptureCreditsOnlyTheNewWorkersSeconds) {
    signIn("12");
    beginBooks(620);
    queueRandoms({20}); // the next interval: 620
    live({{true, 620}});
    windowShot();
    live({{true, 500}});
    signOut();
    settle();
    // What the next launch reads back holds the interval as it was.
    ASSERT_TRUE(app.saveDayFile());
    EXPECT_EQ(DayFile::parse(CUtilBridge::readFile(dayFile("2014-05-13"))).counters,
              (DayCounters{2120, 2240, 620}));
    windowShot();
    // The screen of a capture asked for before the sign-out is still worker 12's.
    store(CCaptureStore::Shot::Screen);
    signIn("77");
    windowShot();
    live({{true, 119}});
    EXPECT_EQ(captures.load(), 1);
    live({{true, 1}});
    settle();
    ASSERT_EQ(captures.load(), 2);
    EXPECT_EQ(app.captureName, "77_977_1400001240_120");
    windowShot();
    // No shot after the sign-out went under worker 12's name.
    EXPECT_EQ(stored(), (std::vector<std::string>{"12_912_1400000620_620_", "12_912_1400000620_620_",
                                                  "77_977_1400001240_120_"}));
    EXPECT_EQ(
        log.count("Window shot not stored: the latest capture was named for a worker who is not signed in"),
        2);
    EXPECT_EQ(log.count("A change of worker (sign-out): 500 seconds of the running interval are credited to "
                        "no one; the next capture credits only the seconds counted from now"),
              1);
}

TEST_F(ChangeOfWorker, TheSameWorkerSignedInAgainGoesOnUnderTheirLatestName) {
    signIn("12");
    beginBooks(620);
    live({{true, 620}});
    signOut();
    signIn("12");
    windowShot();
    EXPECT_EQ(stored(), std::vector<std::string>{"12_912_1400000620_620_"});
}

TEST_F(ChangeOfWorker, ASignInOfAnotherWorkerClosesTheIntervalTooAndTheSameWorkerGoesOn) {
    const struct {
        const char* what;
        std::vector<std::string> signIns; // each after 100 seconds of work
        std::int64_t credit;              // of the capture at the 620th second
    } rows[] = {
        {"a first sign-in of the run", {"77"}, 620},
        {"the same worker again, never signed out", {"77", "77"}, 620},
        {"another worker without a sign-out", {"77", "12"}, 420},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        beginBooks(620);
        for (const std::string& id : row.signIns) {
            live({{true, 100}});
            signIn(id);
        }
        live({{true, 620 - 100 * static_cast<int>(row.signIns.size())}});
        settle();
        ASSERT_EQ(captures.load(), 1);
        EXPECT_EQ(credited.load(), row.credit);
    }
}

} // namespace
