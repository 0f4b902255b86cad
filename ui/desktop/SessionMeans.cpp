#include "ui/desktop/SessionMeans.h"

#include "platform/DisplaySession.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandIdleNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <memory>

namespace {

// The means found so far and the answers still to come.
struct Detection {
    SessionMeans means;
    SessionMeans::Found found;
    int waiting = 0;

    void answered() {
        if (--waiting == 0 && found)
            found(means);
    }
};

void ask(const QDBusConnection& bus, const QDBusMessage& call, const std::shared_ptr<Detection>& detection,
         std::function<void(const QDBusMessage&)> take) {
    ++detection->waiting;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, detection, take = std::move(take)] {
                         watcher->deleteLater();
                         take(watcher->reply());
                         detection->answered();
                     });
}

} // namespace

void SessionMeans::detect(Found found, const std::string& display, const QDBusConnection& bus) {
    auto detection = std::make_shared<Detection>();
    detection->found = std::move(found);
    SessionMeans& means = detection->means;
    means.wayland = platform::isWaylandSession();
    using Means = CompositorActivityMonitor::Means;
    if (means.wayland) {
        using Protocol = platform::WaylandIdleNotifier::Protocol;
        const platform::WaylandConnection compositor(display);
        const Protocol idle = platform::WaylandIdleNotifier::offered(compositor);
        means.idle = idle == Protocol::ExtIdleNotify ? Means::ExtIdleNotify
                     : idle == Protocol::KdeIdle     ? Means::KdeIdle
                                                     : Means::None;
        means.toplevels = compositor.find("zwlr_foreign_toplevel_manager_v1") != nullptr;
    }
    if (!means.wayland || !bus.isConnected()) {
        if (detection->found)
            detection->found(means);
        return;
    }

    // Held until both answers are in, so the line is written once.
    ++detection->waiting;
    if (means.idle == Means::None) {
        // GNOME's idle monitor: its name on the bus (a name nobody owns is never activated).
        QDBusMessage owner = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        owner << QStringLiteral("org.gnome.Mutter.IdleMonitor");
        ask(bus, owner, detection, [detection](const QDBusMessage& reply) {
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                reply.arguments().front().toBool())
                detection->means.idle = Means::MutterIdleMonitor;
        });
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.portal.Screenshot") << QStringLiteral("version");
    ask(bus, get, detection, [detection](const QDBusMessage& reply) {
        detection->means.portalScreenshot = reply.type() == QDBusMessage::ReplyMessage;
    });
    detection->answered();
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
