#pragma once

#include "ui/desktop/CompositorActivityMonitor.h"

#include <QDBusConnection>

#include <string>

// What the desktop session offers for the screenshot, the idle count and the
// running applications, found once at launch for the log line that says so.
// In an X11 session everything comes from the X display.
struct SessionMeans {
    bool wayland = false;
    // org.freedesktop.portal.Screenshot answers on the bus (its version property).
    bool portalScreenshot = false;
    CompositorActivityMonitor::Means idle = CompositorActivityMonitor::Means::None;
    // The compositor lists its windows (wlr-foreign-toplevel-management).
    bool toplevels = false;

    // Empty display: the compositor $WAYLAND_DISPLAY names. Asks the bus at
    // most a few seconds (the portal may be started on demand).
    static SessionMeans detect(const std::string& display = {},
                               const QDBusConnection& bus = QDBusConnection::sessionBus());
    // One line: the session kind and the means of each.
    std::string logLine() const;
};
