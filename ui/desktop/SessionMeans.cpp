#include "ui/desktop/SessionMeans.h"

#include "platform/DisplaySession.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandIdleNotifier.h"
#include "ui/desktop/MutterIdleWatch.h"

#include <QDBusMessage>
#include <QDBusVariant>

SessionMeans SessionMeans::detect(const std::string& display, const QDBusConnection& bus) {
    SessionMeans means;
    means.wayland = platform::isWaylandSession();
    if (!means.wayland)
        return means;
    using Means = CompositorActivityMonitor::Means;
    using Protocol = platform::WaylandIdleNotifier::Protocol;
    const platform::WaylandConnection compositor(display);
    switch (platform::WaylandIdleNotifier::offered(compositor)) {
    case Protocol::ExtIdleNotify:
        means.idle = Means::ExtIdleNotify;
        break;
    case Protocol::KdeIdle:
        means.idle = Means::KdeIdle;
        break;
    case Protocol::None:
        if (MutterIdleWatch::offered(bus))
            means.idle = Means::MutterIdleMonitor;
        break;
    }
    means.toplevels = compositor.find("zwlr_foreign_toplevel_manager_v1") != nullptr;

    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.portal.Screenshot") << QStringLiteral("version");
    means.portalScreenshot =
        bus.isConnected() && bus.call(get, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    return means;
}

std::string SessionMeans::logLine() const {
    if (!wayland)
        return "X11 session: screenshots from the X root window, idleness from XInput2, running applications "
               "from the X clients";
    std::string line = "Wayland session: screenshots ";
    line += portalScreenshot ? "through the desktop portal (org.freedesktop.portal.Screenshot)"
                             : "cannot be taken (no desktop portal offers org.freedesktop.portal.Screenshot)";
    line += "; idleness ";
    line += idle == CompositorActivityMonitor::Means::None
                ? "from XInput2 on XWayland, which sees input to X applications only"
                : std::string("from the compositor (") + CompositorActivityMonitor::meansName(idle) + ")";
    line += "; running applications from the X clients";
    line += toplevels ? " and the compositor's toplevel list (wlr-foreign-toplevel-management)"
                      : " only (the compositor lists no windows)";
    return line;
}
