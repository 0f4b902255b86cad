// The monitor the work button installs, and what it does when the compositor's
// idle notice fails after it started: a scripted org.gnome.Mutter.IdleMonitor
// on a private bus that refuses or ignores its watches or leaves, and a
// headless sway whose connection goes. Each falls back to the XInput2 monitor,
// tells the worker, and tries the notice again, driven here through the
// choice's retry instead of its pauses of minutes.
#include "ui/desktop/ActivityMonitorChoice.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestEnv.h"
#include "tests/common/wayland/SwaySession.h"
#include "tests/common/x11/DBusSession.h"
#include "tests/desktop/DesktopEnvironment.h"
#include "ui/desktop/CompositorActivityMonitor.h"
#include "ui/desktop/GlobalActivityMonitor.h"
#include "ui/desktop/MutterIdleWatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QPointer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

using namespace std::chrono_literals;

const QString kService = QStringLiteral("org.gnome.Mutter.IdleMonitor");
const QString kPath = QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core");
const QString kInterface = QStringLiteral("org.gnome.Mutter.IdleMonitor");
constexpr const char* kFallBack =
    "; idleness now comes from XInput2 on XWayland, which sees input to X "
    "applications only (typing and moving the mouse in other applications are not); the compositor's idle "
    "notice is tried again in 1 min";

// A stand-in for mutter's idle monitor on its own connection, answering as scripted.
class IdleMonitorStandIn : public QDBusVirtualObject {
public:
    enum class Script {
        Answer,                // every watch granted
        RefuseIdleWatch,       // AddIdleWatch refused
        IgnoreIdleWatch,       // AddIdleWatch never answered
        RefuseUserActiveWatch, // the idle watch granted and fired at once; AddUserActiveWatch refused
        RefuseFirstIdleWatch,  // the first AddIdleWatch refused, every later one granted
    };

    IdleMonitorStandIn(const std::string& address, Script script)
        : connection(
              QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("stand-in"))),
          script(script) {
        registered = connection.registerVirtualObject(kPath, this) && connection.registerService(kService);
    }
    ~IdleMonitorStandIn() override { QDBusConnection::disconnectFromBus(QStringLiteral("stand-in")); }

    bool ok() const { return registered; }
    bool asked(const QString& method) const { return requests.contains(method); }
    int times(const QString& method) const { return static_cast<int>(requests.count(method)); }
    void leave() { connection.unregisterService(kService); }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.interface() != kInterface)
            return false;
        const QString method = message.member();
        requests << method;
        if (method == QStringLiteral("AddIdleWatch")) {
            if (script == Script::IgnoreIdleWatch)
                return true;
            if (script == Script::RefuseIdleWatch ||
                (script == Script::RefuseFirstIdleWatch && requests.count(method) == 1))
                return refuse(message, "idle watches are not allowed here");
            const uint id = next++;
            connection.send(message.createReply(QVariant::fromValue(id)));
            if (script == Script::RefuseUserActiveWatch)
                connection.send(QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("WatchFired"))
                                << id);
            return true;
        }
        if (method == QStringLiteral("AddUserActiveWatch")) {
            if (script == Script::RefuseUserActiveWatch)
                return refuse(message, "user-active watches are not allowed here");
            return connection.send(message.createReply(QVariant::fromValue(next++)));
        }
        if (method == QStringLiteral("GetIdletime"))
            return connection.send(message.createReply(QVariant::fromValue<quint64>(5000)));
        if (method == QStringLiteral("RemoveWatch"))
            return connection.send(message.createReply());
        return false;
    }

private:
    bool refuse(const QDBusMessage& message, const char* why) {
        return connection.send(message.createErrorReply(
            QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), QString::fromUtf8(why)));
    }

    QDBusConnection connection;
    Script script;
    QStringList requests;
    uint next = 1;
    bool registered = false;
};

// The XInput2 monitor runs, and real X input reaches the handler.
void expectXInputWatching(const ActivityMonitorChoice& choice, const int& calls) {
    const auto* global = dynamic_cast<GlobalActivityMonitor*>(choice.monitor());
    ASSERT_NE(global, nullptr);
    EXPECT_TRUE(global->isWatching());
    const int before = calls;
    ASSERT_EQ(ChildProcess::run({"xdotool", "key", "b"}), 0);
    EXPECT_TRUE(waitFor([&] { return calls > before; }));
}

class ActivityMonitorChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The Wayland means only where a test names a compositor.
        unsetenv("WAYLAND_DISPLAY");
        ASSERT_FALSE(bus.address().empty());
    }
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("monitor")); }
    ActivityMonitorChoice::Desktop waylandDesktop(const std::string& waylandDisplay = {}) {
        ActivityMonitorChoice::Desktop desktop;
        desktop.wayland = true;
        desktop.waylandDisplay = waylandDisplay;
        desktop.xDisplay = DesktopEnvironment::display();
        desktop.bus =
            QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("monitor"));
        desktop.answerWithin = 300ms;
        desktop.now = [this] {
            return clock;
        };
        return desktop;
    }

    // What the worker is told: the notifications and the window's line.
    ActivityMonitorChoice::Worker worker() {
        return {[this](const std::string& text) { notified.push_back(text); },
                [this](const std::string& text) {
                    line = text;
                }};
    }

    DBusSession bus{DBusSession::Config::Bare};
    ActivityMonitorChoice::Lessons lessons;
    int calls = 0;
    std::function<void()> handler = [this] {
        ++calls;
    };
    std::vector<std::string> notified;
    std::string line;
    // How long a notice has worked, as the choice reads it.
    std::chrono::steady_clock::time_point clock;
};

using std::chrono::milliseconds;
using std::chrono::minutes;
const std::vector<std::string> kToldOnce{ActivityMonitorChoice::kInputUnseen};

TEST_F(ActivityMonitorChoiceTest, AFailedMutterWatchFallsBackToXInput2TellsTheWorkerAndIsTriedAgain) {
    using Script = IdleMonitorStandIn::Script;
    const struct {
        const char* name;
        Script script;
        bool leaves;
        std::string why;
    } cases[] = {
        {"idle watch refused", Script::RefuseIdleWatch, false,
         "mutter refused an idle watch: idle watches are not allowed here"},
        {"idle watch unanswered", Script::IgnoreIdleWatch, false,
         "mutter gave no answer to an idle watch within 300 ms"},
        {"user-active watch refused", Script::RefuseUserActiveWatch, false,
         "mutter refused a user-active watch: user-active watches are not allowed here"},
        {"monitor left the bus", Script::Answer, true, "org.gnome.Mutter.IdleMonitor left the session bus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IdleMonitorStandIn standIn(bus.address(), c.script);
        ASSERT_TRUE(standIn.ok());
        ActivityMonitorChoice::Lessons fresh;
        notified.clear();
        LogCapture log;
        auto choice = std::make_unique<ActivityMonitorChoice>(handler, waylandDesktop(), fresh, worker());
        ASSERT_TRUE(choice->onCompositor());
        EXPECT_TRUE(line.empty());
        const QPointer<QObject> notice = choice->monitor();
        ASSERT_EQ(static_cast<CompositorActivityMonitor*>(notice.data())->means(),
                  CompositorActivityMonitor::Means::MutterIdleMonitor);
        if (c.leaves) {
            ASSERT_TRUE(waitFor([&] { return standIn.asked(QStringLiteral("AddIdleWatch")); }));
            standIn.leave();
        }

        ASSERT_TRUE(waitFor([&] { return !choice->onCompositor(); }));
        EXPECT_EQ(log.texts(), std::vector<std::string>{"Activity monitor: " + c.why + kFallBack});
        EXPECT_EQ(notified, kToldOnce);
        EXPECT_EQ(line, ActivityMonitorChoice::kInputUnseen);
        EXPECT_EQ(choice->retryPause(), milliseconds(minutes(1)));
        // The notice goes, and with it its timer that counted the worker as active.
        EXPECT_TRUE(waitFor([&] { return notice.isNull(); }));
        expectXInputWatching(*choice, calls);
        if (c.script == Script::RefuseUserActiveWatch) {
            EXPECT_TRUE(standIn.asked(QStringLiteral("AddUserActiveWatch")));
        }

        // Stop Work takes the line away. The next Start Work tries the notice
        // again with XInput2 meanwhile; it fails again and waits longer.
        choice.reset();
        EXPECT_TRUE(line.empty());
        log.clear();
        ActivityMonitorChoice next(handler, waylandDesktop(), fresh, worker());
        EXPECT_FALSE(next.onCompositor());
        EXPECT_EQ(line, ActivityMonitorChoice::kInputUnseen);
        expectXInputWatching(next, calls);
        // (A notice that takes its watch and fails soon after is used for that short while.)
        ASSERT_TRUE(waitFor([&] { return next.retryPause().has_value(); }));
        EXPECT_EQ(next.retryPause(), milliseconds(minutes(2)));
        EXPECT_FALSE(next.onCompositor());
        EXPECT_EQ(line, ActivityMonitorChoice::kInputUnseen);
        EXPECT_EQ(log.mentionCount("is tried again in 2 min"), 1) << ::testing::PrintToString(log.texts());
        EXPECT_EQ(notified, kToldOnce);
        QDBusConnection::disconnectFromBus(QStringLiteral("monitor"));
    }
}

TEST_F(ActivityMonitorChoiceTest, AMutterWatchThatFailsOnceIsUsedAgainOnceItWorks) {
    IdleMonitorStandIn standIn(bus.address(), IdleMonitorStandIn::Script::RefuseFirstIdleWatch);
    ASSERT_TRUE(standIn.ok());
    LogCapture log;
    ActivityMonitorChoice choice(handler, waylandDesktop(), lessons, worker());
    int fellBack = 0, cameBack = 0;
    QObject::connect(&choice, &ActivityMonitorChoice::fellBack, [&] { ++fellBack; });
    QObject::connect(&choice, &ActivityMonitorChoice::cameBack, [&] { ++cameBack; });
    ASSERT_TRUE(waitFor([&] { return fellBack == 1; }));
    EXPECT_EQ(line, ActivityMonitorChoice::kInputUnseen);
    ASSERT_EQ(choice.retryPause(), milliseconds(minutes(1)));

    // The pause ends: mutter grants the watch, and takes XInput2's place.
    log.clear();
    choice.retry();
    EXPECT_FALSE(choice.retryPause().has_value());
    ASSERT_TRUE(waitFor([&] { return choice.onCompositor(); }));
    EXPECT_EQ(cameBack, 1);
    EXPECT_EQ(static_cast<CompositorActivityMonitor*>(choice.monitor())->means(),
              CompositorActivityMonitor::Means::MutterIdleMonitor);
    EXPECT_EQ(log.texts(),
              std::vector<std::string>{"Activity monitor: the compositor's idle notice works again "
                                       "(org.gnome.Mutter.IdleMonitor); idleness comes from it "
                                       "again, typing in Wayland windows included"});
    EXPECT_TRUE(line.empty());
    EXPECT_EQ(standIn.times(QStringLiteral("AddIdleWatch")), 2);

    // A failure after half an hour of work starts again from the first pause;
    // the worker sees the line again, with no second notification.
    clock += ActivityMonitorChoice::kLongestPause;
    standIn.leave();
    ASSERT_TRUE(waitFor([&] { return fellBack == 2; }));
    EXPECT_EQ(choice.retryPause(), milliseconds(minutes(1)));
    EXPECT_EQ(line, ActivityMonitorChoice::kInputUnseen);
    EXPECT_EQ(notified, kToldOnce);
    expectXInputWatching(choice, calls);
}

TEST_F(ActivityMonitorChoiceTest, ThePauseBeforeTheNextTryDoublesUpToHalfAnHour) {
    IdleMonitorStandIn standIn(bus.address(), IdleMonitorStandIn::Script::RefuseIdleWatch);
    ASSERT_TRUE(standIn.ok());
    ActivityMonitorChoice choice(handler, waylandDesktop(), lessons, worker());
    std::vector<int> pauses;
    for (int attempt = 0; attempt < 7; ++attempt) {
        ASSERT_TRUE(waitFor([&] { return choice.retryPause().has_value(); })) << attempt;
        pauses.push_back(static_cast<int>(std::chrono::duration_cast<minutes>(*choice.retryPause()).count()));
        choice.retry();
    }
    EXPECT_EQ(pauses, (std::vector<int>{1, 2, 4, 8, 16, 30, 30}));
    EXPECT_FALSE(choice.onCompositor());
    expectXInputWatching(choice, calls);
    EXPECT_EQ(notified, kToldOnce);
}

TEST_F(ActivityMonitorChoiceTest, AMutterWatchWhoseSignalCannotBeListenedToSaysWhyAndIsNotUsed) {
    IdleMonitorStandIn standIn(bus.address(), IdleMonitorStandIn::Script::Answer);
    ASSERT_TRUE(standIn.ok());
    ActivityMonitorChoice::Desktop desktop = waylandDesktop();
    std::vector<std::string> failures;
    int changes = 0;
    MutterIdleWatch watch(
        desktop.bus, [&](bool) { ++changes; }, [&](const std::string& why) { failures.push_back(why); },
        300ms);
    // The connection already delivers WatchFired to this slot: it refuses to do so a second time.
    ASSERT_TRUE(desktop.bus.connect(kService, kPath, kInterface, QStringLiteral("WatchFired"), &watch,
                                    SLOT(watchFired(uint))));
    LogCapture log;
    EXPECT_FALSE(watch.start(1s));
    EXPECT_TRUE(watch.hasFailed());
    EXPECT_EQ(log.texts(),
              std::vector<std::string>{"Idle notice: the session bus connection refuses to listen "
                                       "to mutter's WatchFired; GNOME's idle monitor is not used"});
    // Said through the log, not through a callback nobody may be listening to yet.
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(waitFor([&] { return standIn.asked(QStringLiteral("AddIdleWatch")) || changes > 0; }, 500));
}

// The compositor goes away and comes back (a new sway behind the same socket
// name, as a restarted compositor would be): XInput2 meanwhile, then its
// notice again, and mutter, which the compositor never offered, is not asked.
TEST_F(ActivityMonitorChoiceTest, ALostWaylandConnectionFallsBackToXInput2UntilTheCompositorIsBack) {
    auto sway = std::make_unique<SwaySession>();
    ASSERT_TRUE(sway->ok()) << sway->error();
    TempDir folder;
    const std::filesystem::path socket = folder.path() + "/wayland-moxtrel";
    std::filesystem::create_symlink(sway->waylandDisplay(), socket);
    LogCapture log;
    ActivityMonitorChoice choice(handler, waylandDesktop(socket.string()), lessons, worker());
    ASSERT_TRUE(choice.onCompositor());
    const QPointer<QObject> notice = choice.monitor();
    ASSERT_EQ(static_cast<CompositorActivityMonitor*>(notice.data())->means(),
              CompositorActivityMonitor::Means::KdeIdle);

    sway.reset();
    ASSERT_TRUE(waitFor([&] { return !choice.onCompositor(); }));
    EXPECT_EQ(log.mentionCount("Idle notice: lost the connection to the Wayland compositor"), 1);
    EXPECT_EQ(
        log.count("Activity monitor: the compositor's org_kde_kwin_idle ended with its Wayland connection" +
                  std::string(kFallBack)),
        1);
    EXPECT_EQ(log.texts().size(), 2u) << ::testing::PrintToString(log.texts());
    EXPECT_TRUE(waitFor([&] { return notice.isNull(); }));
    expectXInputWatching(choice, calls);
    EXPECT_EQ(notified, kToldOnce);

    // Tried while nothing is there: a longer pause.
    choice.retry();
    EXPECT_FALSE(choice.onCompositor());
    EXPECT_EQ(choice.retryPause(), milliseconds(minutes(2)));

    sway = std::make_unique<SwaySession>();
    ASSERT_TRUE(sway->ok()) << sway->error();
    std::filesystem::remove(socket);
    std::filesystem::create_symlink(sway->waylandDisplay(), socket);
    choice.retry();
    ASSERT_TRUE(choice.onCompositor());
    EXPECT_EQ(static_cast<CompositorActivityMonitor*>(choice.monitor())->means(),
              CompositorActivityMonitor::Means::KdeIdle);
    EXPECT_EQ(log.count("Activity monitor: the compositor's idle notice works again (org_kde_kwin_idle); "
                        "idleness comes from it again, typing in Wayland windows included"),
              1);
    EXPECT_EQ(log.mentionCount("org.gnome.Mutter.IdleMonitor on the session bus"), 0);
    EXPECT_TRUE(line.empty());
    EXPECT_FALSE(choice.retryPause().has_value());
}

TEST_F(ActivityMonitorChoiceTest,
       WithoutAnIdleNoticeAWaylandDesktopIsAskedOnceAndToldOnceThatOnlyXInputIsSeen) {
    LogCapture log;
    for (int press = 0; press < 2; ++press) {
        ActivityMonitorChoice choice(handler, waylandDesktop(), lessons, worker());
        EXPECT_FALSE(choice.onCompositor());
        expectXInputWatching(choice, calls);
        // Nothing to try again: the desktop has no notice at all.
        EXPECT_FALSE(choice.retryPause().has_value());
        EXPECT_EQ(line, ActivityMonitorChoice::kInputUnseen);
        QDBusConnection::disconnectFromBus(QStringLiteral("monitor"));
    }
    EXPECT_EQ(notified, kToldOnce);
    EXPECT_EQ(log.count("Activity monitor: the desktop reports no idleness (no ext-idle-notify-v1, "
                        "org_kde_kwin_idle or org.gnome.Mutter.IdleMonitor)"),
              1);
    EXPECT_EQ(log.mentionCount("only input to X applications (XWayland) is seen"), 1);

    // An X11 session uses XInput2 and says nothing about it.
    log.clear();
    line.clear();
    ActivityMonitorChoice::Desktop x11Desktop;
    x11Desktop.xDisplay = DesktopEnvironment::display();
    ActivityMonitorChoice::Lessons x11Lessons;
    ActivityMonitorChoice x11(handler, x11Desktop, x11Lessons, worker());
    EXPECT_FALSE(x11.onCompositor());
    expectXInputWatching(x11, calls);
    EXPECT_TRUE(log.texts().empty()) << ::testing::PrintToString(log.texts());
    EXPECT_TRUE(line.empty());
    EXPECT_EQ(notified, kToldOnce);
}

} // namespace
