// The launch's look at what a Wayland session offers: the bus is asked without
// waiting, and the line is written when its answers come.
#include "tests/desktop/DesktopEnvironment.h"

#include "tests/capture/StandInPortal.h"
#include "tests/common/x11/DBusSession.h"
#include "ui/desktop/SessionMeans.h"

#include <QDBusConnection>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <optional>

namespace {

const QString kConnection = QStringLiteral("moxtrel-session-means-test");

// A Wayland session whose compositor this test does not reach: only the bus tells.
class WaylandSessionType {
public:
    WaylandSessionType() {
        if (const char* value = std::getenv("XDG_SESSION_TYPE"))
            before = value;
        setenv("XDG_SESSION_TYPE", "wayland", 1);
    }
    ~WaylandSessionType() {
        if (before)
            setenv("XDG_SESSION_TYPE", before->c_str(), 1);
        else
            unsetenv("XDG_SESSION_TYPE");
    }

private:
    std::optional<std::string> before;
};

TEST(SessionMeansTest, TheBusIsAskedWithoutWaitingAndTheLineIsWrittenWhenItAnswers) {
    struct Row {
        bool portal, mutter;
        std::string line;
    };
    const std::string x = "; running applications from the X clients only (the compositor lists no windows)";
    const Row rows[] = {
        {true, false,
         "Wayland session: screenshots through the desktop portal (org.freedesktop.portal.Screenshot); "
         "idleness "
         "from XInput2 on XWayland, which sees input to X applications only" +
             x},
        {false, true,
         "Wayland session: screenshots cannot be taken (no desktop portal offers "
         "org.freedesktop.portal.Screenshot); idleness from the compositor (org.gnome.Mutter.IdleMonitor)" +
             x},
    };
    WaylandSessionType wayland;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        DBusSession bus;
        ASSERT_FALSE(bus.address().empty());
        std::optional<StandInPortal> portal;
        if (row.portal) {
            portal.emplace(bus.address());
            ASSERT_TRUE(portal->ok());
            portal->holdVersion();
        }
        QDBusConnection connection =
            QDBusConnection::connectToBus(QString::fromStdString(bus.address()), kConnection);
        if (row.mutter) {
            ASSERT_TRUE(connection.registerService(QStringLiteral("org.gnome.Mutter.IdleMonitor")));
        }

        std::optional<SessionMeans> found;
        SessionMeans::detect([&](const SessionMeans& means) { found = means; },
                             "/nonexistent/moxtrel-compositor", connection);
        EXPECT_FALSE(found) << "detect waited for the bus";
        if (portal) {
            // The window shows while the portal has not answered yet.
            ASSERT_TRUE(waitFor([&] { return portal->counts().versionAsks == 1; }));
            QWidget window;
            window.show();
            EXPECT_TRUE(waitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
            EXPECT_FALSE(found);
            portal->releaseVersion();
        }
        ASSERT_TRUE(waitFor([&] { return found.has_value(); }));
        EXPECT_EQ(found->logLine(), row.line);
        portal.reset();
        QDBusConnection::disconnectFromBus(kConnection);
    }
}

} // namespace
