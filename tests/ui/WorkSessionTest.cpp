#include "tests/ui/UiFixture.h"

#include "bridge/CAppBridge.h"
#include "engine/Globals.h"
#include "tests/common/ServiceThread.h"
#include "tests/ui/UiEnvironment.h"
#include "ui/ClientRecords.h"
#include "ui/WorkSession.h"
#include "ui/desktop/ActivityMonitorChoice.h"

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

class WorkSessionTest : public UiTest {
protected:
    void SetUp() override {
        launch();
        signIn();
        delegate->makeGlobalMonitor = [this](std::function<void()> handler) {
            globalHandler = std::move(handler);
            auto monitor = std::make_unique<QObject>();
            globalMonitor = monitor.get();
            return monitor;
        };
    }
    bool shows(const char* status, const char* image) {
        return text(delegate->statusText()) == status && delegate->workImageName() == image;
    }
    bool ticking() {
        CMXApp* app = g_app.load();
        const auto before = app->secondsToday.load();
        return waitFor([&] { return app->secondsToday.load() > before; });
    }
    // Stops the real one-second tick (the session stays on), so that the
    // counts read next are exactly what the test did.
    // Through the window, as the window system delivers a movement: a widget's
    // own move warps the real pointer, whose event comes some time later.
    static void moveOver(QWidget* widget, QPoint at) {
        QTest::mouseMove(widget->window()->windowHandle(), widget->mapTo(widget->window(), at));
    }
    void holdTheTick() {
        CMXApp* app = g_app.load();
        onService(*app, [&] { app->disarmTimer(CMXApp::kWorkTimerId); });
    }
    // One tick, driven on the service thread, raises the count to 600; the
    // worked seconds it leaves, against those before it.
    std::pair<std::int64_t, std::int64_t> suspend() {
        CMXApp* app = g_app.load();
        std::pair<std::int64_t, std::int64_t> seconds;
        onService(*app, [&] {
            seconds.first = app->secondsToday.load();
            delegate->setIdleDuration(599);
            app->handleTimer(CMXApp::kWorkTimerId);
            seconds.second = app->secondsToday.load();
        });
        EXPECT_TRUE(log.contains("Idle detected"));
        EXPECT_TRUE(waitFor([&] { return shows("Idle", "idle"); }));
        return seconds;
    }

    std::function<void()> globalHandler;
    QPointer<QObject> globalMonitor;
};

TEST_F(WorkSessionTest, TwoPressesStartAndStopTheSessionAndItsMonitors) {
    clickWorkButton();
    EXPECT_EQ(text(delegate->workButton()), "Stop Work");
    EXPECT_TRUE(waitFor([&] { return shows("Working", "working"); }));
    EXPECT_TRUE(delegate->onWorkSession());
    EXPECT_NE(delegate->localMonitor(), nullptr);
    EXPECT_NE(globalMonitor, nullptr);
    EXPECT_TRUE(ticking());
    EXPECT_TRUE(
        waitFor([&] { return text(delegate->workedTodayText()).startsWith("Time Worked Today : 00:00:0"); }));
    EXPECT_EQ(delegate->activity(), "Preventing Nap App");

    clickWorkButton();
    EXPECT_EQ(text(delegate->workButton()), "Start Work");
    EXPECT_TRUE(waitFor([&] { return shows("Not Working", "notworking"); }));
    EXPECT_FALSE(delegate->onWorkSession());
    EXPECT_EQ(delegate->localMonitor(), nullptr);
    EXPECT_TRUE(globalMonitor.isNull());
    EXPECT_EQ(notifications().size(), 1u); // the sign-in's only
}

TEST_F(WorkSessionTest, KeyPressesAndMovesResetTheCountButDragsDoNot) {
    clickWorkButton();
    holdTheTick();
    QWidget* memo = delegate->memoField();
    delegate->setIdleDuration(50);
    // Through the window, as the window system delivers a real key press.
    memo->setFocus();
    QTest::keyClick(memo->window()->windowHandle(), Qt::Key_A);
    EXPECT_EQ(delegate->idleDuration(), 0);

    delegate->setIdleDuration(50);
    moveOver(memo, QPoint(5, 5));
    moveOver(memo, QPoint(20, 8));
    EXPECT_EQ(delegate->idleDuration(), 0);

    QTest::mousePress(memo, Qt::LeftButton, {}, QPoint(20, 8));
    delegate->setIdleDuration(50);
    QTest::mouseMove(memo, QPoint(40, 8));
    QTest::mouseRelease(memo, Qt::LeftButton, {}, QPoint(40, 8));
    EXPECT_EQ(delegate->idleDuration(), 50);

    delegate->setIdleDuration(50);
    globalHandler();
    EXPECT_EQ(delegate->idleDuration(), 0);
    EXPECT_EQ(notifications().size(), 1u);
}

TEST_F(WorkSessionTest, SixHundredIdleSecondsSuspendAndAMovementResumes) {
    clickWorkButton();
    const auto [before, after] = suspend();
    EXPECT_TRUE(delegate->onIdle());
    EXPECT_EQ(text(delegate->workButton()), "Stop Work");
    EXPECT_TRUE(waitFor([&] { return notifications().back() == kSuspended; }));
    // The suspending tick's second counts, and the grace is taken back, no
    // further than the day's start.
    EXPECT_EQ(after, std::max<std::int64_t>(before + 1 - 300, 0));

    // A real mouse movement over the window, through the local monitor.
    moveOver(delegate->memoField(), QPoint(3, 3));
    moveOver(delegate->memoField(), QPoint(30, 6));
    EXPECT_TRUE(waitFor([&] { return shows("Working", "working"); }));
    EXPECT_FALSE(delegate->onIdle());
    EXPECT_EQ(notifications().back(), kRestarted);
    EXPECT_TRUE(ticking());

    // The global monitor resumes the same way.
    suspend();
    globalHandler();
    EXPECT_TRUE(waitFor([&] { return shows("Working", "working"); }));
    EXPECT_EQ(notifications().back(), kRestarted);
}

TEST_F(WorkSessionTest, StopWhileSuspendedNotifiesNothingAndTheNextSessionKeepsTheCount) {
    clickWorkButton();
    suspend();
    const size_t notified = notifications().size();
    clickWorkButton();
    EXPECT_TRUE(waitFor([&] { return shows("Not Working", "notworking"); }));
    EXPECT_FALSE(delegate->onIdle());
    EXPECT_EQ(notifications().size(), notified);
    const std::int64_t count = delegate->idleDuration();
    EXPECT_EQ(count, 600);
    clickWorkButton();
    EXPECT_GE(delegate->idleDuration(), count);
}

TEST_F(WorkSessionTest, SetIdleFromTheServiceThreadThenSetActiveShowInThatOrder) {
    clickWorkButton();
    CMXApp* app = g_app.load();
    onService(*app, [&] { delegate->setIdle(); });
    delegate->setActive();
    settle();
    EXPECT_TRUE(waitFor([&] { return shows("Working", "working"); }));
    const auto all = notifications();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2], kSuspended);
    EXPECT_EQ(all.back(), kRestarted);
    EXPECT_TRUE(ticking());
}

TEST_F(WorkSessionTest, OutsideASessionSetIdleAndSetActiveChangeNothing) {
    delegate->setIdle();
    delegate->setActive();
    settle();
    EXPECT_FALSE(delegate->onIdle());
    EXPECT_EQ(text(delegate->statusText()), "Not Working");
    EXPECT_EQ(notifications().size(), 1u);
}

TEST_F(WorkSessionTest, TheBadgeIsInTheTooltipAndTitleDuringASessionOnly) {
    EXPECT_EQ(delegate->window()->windowTitle(), "Moxtrel");
    clickWorkButton();
    const QRegularExpression badge(QString::fromUtf8("^Moxtrel — \\d\\d:\\d\\d:\\d\\d$"));
    EXPECT_TRUE(waitFor([&] { return badge.match(delegate->window()->windowTitle()).hasMatch(); }))
        << delegate->window()->windowTitle().toStdString();
    EXPECT_EQ(delegate->trayIcon()->toolTip(), delegate->window()->windowTitle());

    clickWorkButton();
    settle();
    g_appBridge.load()->updateWorkedToday(g_app.load()->secondsToday.load());
    EXPECT_TRUE(waitFor([&] { return delegate->window()->windowTitle() == "Moxtrel"; }));
    EXPECT_EQ(delegate->trayIcon()->toolTip(), "Moxtrel");
}

TEST_F(WorkSessionTest, TheConnectionLineCutsTheTimeToFiveBytes) {
    const std::string blanks(35, ' ');
    const struct {
        std::string seconds;
        int files;
        std::string line;
    } cases[] = {
        {"0.52345699999999995", 3,
         "Last server connection took 0.523 seconds" + blanks + "3 tracking updates left to sync"},
        {"<unknown>", 0,
         "Last server connection took <unkn seconds" + blanks + "0 tracking updates left to sync"},
        {"", 12, "Last server connection took  seconds" + blanks + "12 tracking updates left to sync"},
    };
    for (const auto& c : cases) {
        delegate->updateConnectStatusText(c.seconds, c.files);
        EXPECT_TRUE(waitFor([&] { return text(delegate->connectStatusText()).toStdString() == c.line; }))
            << text(delegate->connectStatusText()).toStdString();
    }
}

TEST_F(WorkSessionTest, AMissingIndicatorImageLeavesTheIndicatorEmpty) {
    delegate->updateWorkStatusImg("working");
    EXPECT_TRUE(waitFor([&] { return !delegate->workIndImg()->pixmap().isNull(); }));
    delegate->updateWorkStatusImg("no-such-picture");
    EXPECT_TRUE(waitFor([&] { return delegate->workIndImg()->pixmap().isNull(); }));
}

// A Wayland desktop that offers no idle notice, as the client meets one: the
// worker is told once in a notification, and the window's line says it while
// work goes on.
TEST_F(WorkSessionTest, WhereTypingInWaylandWindowsIsNotSeenTheWorkerIsToldOnceAndTheLineShowsWhileWorking) {
    ActivityMonitorChoice::Lessons lessons;
    delegate->makeGlobalMonitor = [&](std::function<void()> handler) -> std::unique_ptr<QObject> {
        ActivityMonitorChoice::Desktop desktop;
        desktop.wayland = true;
        // No compositor behind the name, and no session bus.
        desktop.waylandDisplay = dataFolder() + "/no-compositor";
        desktop.xDisplay = UiEnvironment::display();
        AppDelegate* client = delegate.get();
        return std::make_unique<ActivityMonitorChoice>(
            std::move(handler), desktop, lessons,
            ActivityMonitorChoice::Worker{[client](const std::string& text) { client->ksnotify(text); },
                                          [client](const std::string& text) {
                                              client->showActivityNotice(text);
                                          }});
    };
    QLabel* line = delegate->activityNoticeText();
    auto told = [&] {
        const auto all = notifications();
        return std::count(all.begin(), all.end(), std::string(ActivityMonitorChoice::kInputUnseen));
    };
    auto lineShown = [&] {
        return line->isVisibleTo(delegate->window()) && text(line) == ActivityMonitorChoice::kInputUnseen;
    };
    EXPECT_FALSE(line->isVisibleTo(delegate->window()));
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session);
        clickWorkButton();
        EXPECT_TRUE(waitFor(lineShown));
        EXPECT_TRUE(waitFor([&] { return told() == 1; }));
        clickWorkButton();
        EXPECT_TRUE(waitFor([&] { return !line->isVisibleTo(delegate->window()); }));
    }
    settle();
    EXPECT_EQ(told(), 1);
}

} // namespace

namespace {

// A session of its own, with no engine and views that show nothing: its rules alone.
class SessionRules : public ::testing::Test {
protected:
    // Showing takes a moment, as the real views' hand-off to the main queue does.
    static void shown(const std::string&) { std::this_thread::yield(); }

    ClientRecords records;
    WorkSession::MonitorFactory noGlobalMonitor;
    WorkSession session{records, WorkSession::Views{shown, shown, shown, shown, {}}, noGlobalMonitor};
};

enum class Step { Suspend, Activity, Stop, Start, SignOut, Quit };

struct WantedRow {
    const char* name;
    // What happens after the capture falls due in the stretch going on.
    std::vector<Step> steps;
    // What ended its work, for a grab taken at once and for one that waited (empty: wanted).
    std::string atOnce, afterWaiting;
};

TEST_F(SessionRules, ACaptureIsWantedWhileItsStretchGoesOnAndAtOnceAfterItsSuspension) {
    const WantedRow rows[] = {
        {"working", {}, "", ""},
        {"suspended", {Step::Suspend}, "", "the idle limit"},
        {"suspended, then resumed", {Step::Suspend, Step::Activity}, "", "the idle limit"},
        {"suspended, then stopped", {Step::Suspend, Step::Stop}, "Stop Work", "Stop Work"},
        {"suspended, then signed out", {Step::Suspend, Step::SignOut}, "sign-out", "sign-out"},
        {"resumed, then stopped", {Step::Suspend, Step::Activity, Step::Stop}, "Stop Work", "Stop Work"},
        {"stopped", {Step::Stop}, "Stop Work", "Stop Work"},
        {"stopped and started again", {Step::Stop, Step::Start}, "Stop Work", "Stop Work"},
        {"signed out", {Step::SignOut}, "sign-out", "sign-out"},
        {"quit", {Step::Quit}, "quit", "quit"},
        {"suspended, then quit", {Step::Suspend, Step::Quit}, "quit", "quit"},
    };
    for (const WantedRow& row : rows) {
        SCOPED_TRACE(row.name);
        session.reset();
        session.start();
        const std::uint64_t due = session.stretch();
        ASSERT_NE(due, 0u);
        for (const Step step : row.steps) {
            switch (step) {
            case Step::Suspend:
                session.setIdle();
                break;
            case Step::Activity:
                session.activityHandler();
                break;
            case Step::Stop:
                session.stop();
                break;
            case Step::Start:
                session.start();
                break;
            case Step::SignOut:
                session.signedOut();
                break;
            case Step::Quit:
                session.end();
                break;
            }
        }
        EXPECT_EQ(session.whyUnwanted(due, false), row.atOnce);
        EXPECT_EQ(session.whyUnwanted(due, true), row.afterWaiting);
    }
    // Nothing falls due outside a stretch.
    EXPECT_EQ(session.whyUnwanted(0, false), "quit");
}

// The tick's suspension on the service thread against the monitors' activity on the GUI thread, at once:
// whichever wins, a working session has a stretch going on and a suspended one has none. The old fault
// showed about once in 2000 rounds with two cores; on one busy core the rounds are bounded by time
// instead, as each one waits for the scheduler there.
TEST_F(SessionRules, SuspensionAndActivityAtOnceLeaveNoWorkingSessionWithoutAStretch) {
    constexpr int kRounds = 20000;
    const auto enough = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    session.start();
    // The round the service thread is to suspend in; -1: no more.
    std::atomic<int> round{0};
    std::atomic<bool> suspended{false};
    std::thread service([&] {
        for (int done = 0;;) {
            int now;
            while ((now = round.load()) == done)
                std::this_thread::yield();
            if (now < 0)
                return;
            session.setIdle();
            suspended = true;
            done = now;
        }
    });
    int rounds = 0, broken = 0, resumed = 0;
    while (rounds < kRounds && std::chrono::steady_clock::now() < enough) {
        // Each round starts from a working session (the last round's rules aside, which it counts).
        if (session.onIdle())
            session.activityHandler();
        suspended = false;
        round = ++rounds;
        // Activity all the while the tick suspends, and once after.
        while (!suspended.load())
            session.activityHandler();
        session.activityHandler();
        resumed += session.onIdle() ? 0 : 1;
        const bool live = session.stretch() != 0;
        if (session.onIdle() == live)
            ++broken;
    }
    round = -1;
    service.join();
    EXPECT_EQ(broken, 0) << "of " << rounds << " rounds";
    EXPECT_EQ(resumed, rounds) << "activity after a suspension resumes it";
}

} // namespace
