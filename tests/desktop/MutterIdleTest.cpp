// GNOME's idle monitor as a headless mutter 43 offers it on a private bus; its
// ResetIdletime stands for input (mutter headless has no input devices).
#include "tests/desktop/DesktopEnvironment.h"

#include "tests/common/ChildProcess.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestEnv.h"
#include "tests/common/x11/DBusSession.h"
#include "tests/common/x11/EventWait.h"
#include "ui/desktop/ActivityMonitorChoice.h"
#include "ui/desktop/CompositorActivityMonitor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

class MutterIdleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus.address().empty());
        const std::string runtime = folder.path();
        chmod(runtime.c_str(), 0700);
        mutter = std::make_unique<ChildProcess>(std::vector<std::string>{
            "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "MUTTER_DEBUG_RESET_IDLETIME=1",
            "DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "XDG_RUNTIME_DIR=" + runtime, "mutter", "--headless",
            "--wayland", "--no-x11", "--virtual-monitor", "1280x720", "--wayland-display=moxtrel-mutter"});
        connection = QDBusConnection::connectToBus(QString::fromStdString(bus.address()),
                                                   QStringLiteral("mutter-test"));
        ASSERT_TRUE(waitFor(
            [&] {
                return connection.interface()
                    ->isServiceRegistered(QStringLiteral("org.gnome.Mutter.IdleMonitor"))
                    .value();
            },
            20000))
            << "mutter --headless did not offer org.gnome.Mutter.IdleMonitor (is mutter installed?)";
        display = runtime + "/moxtrel-mutter";
    }
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("mutter-test")); }
    void resetIdletime() {
        const QDBusMessage reply = connection.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.gnome.Mutter.IdleMonitor"),
            QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
            QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("ResetIdletime")));
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    DBusSession bus{DBusSession::Config::Bare};
    TempDir folder;
    std::unique_ptr<ChildProcess> mutter;
    QDBusConnection connection{QString()};
    std::string display;
    LogCapture log;
};

TEST_F(MutterIdleTest, TheIdleWatchGoesQuietAfterASecondAndResetIdletimeResumes) {
    int calls = 0;
    // mutter's own compositor offers neither Wayland idle protocol: the bus's monitor is used.
    CompositorActivityMonitor monitor([&] { ++calls; }, display, connection);
    ASSERT_EQ(monitor.means(), CompositorActivityMonitor::Means::MutterIdleMonitor);
    ASSERT_TRUE(waitFor([&] { return monitor.inputQuiet(); }, 5000));
    const int quietAt = calls;
    EXPECT_GE(quietAt, 1);

    // The handler's calls are counted: a look at the state alone may miss the
    // second of input, which ends by itself.
    resetIdletime();
    ASSERT_TRUE(waitFor([&] { return calls > quietAt; }, 5000));
    // And quiet again, with no input after the reset.
    EXPECT_TRUE(waitFor([&] { return monitor.inputQuiet(); }, 5000));
}

// Each press of the work button on GNOME uses mutter's monitor; the Wayland
// compositor, which offers neither idle protocol, is asked (and said so) once
// in the run, not at every press.
TEST_F(MutterIdleTest, EveryStartWorkUsesMutterAndTheCompositorIsAskedOnce) {
    ActivityMonitorChoice::Lessons lessons;
    ActivityMonitorChoice::Desktop desktop;
    desktop.wayland = true;
    desktop.waylandDisplay = display;
    desktop.xDisplay = DesktopEnvironment::display();
    desktop.bus = connection;
    for (int press = 0; press < 3; ++press) {
        ActivityMonitorChoice choice([] {}, desktop, lessons);
        ASSERT_TRUE(choice.onCompositor()) << press;
        EXPECT_EQ(static_cast<CompositorActivityMonitor*>(choice.monitor())->means(),
                  CompositorActivityMonitor::Means::MutterIdleMonitor);
    }
    EXPECT_EQ(log.mentionCount("offers neither ext-idle-notify-v1 nor org_kde_kwin_idle"), 1)
        << ::testing::PrintToString(log.texts());
    EXPECT_EQ(lessons.offered, CompositorActivityMonitor::Means::MutterIdleMonitor);
}

} // namespace
