#pragma once

#include "ui/desktop/CompositorActivityMonitor.h"

#include <QDBusConnection>

#include <functional>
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

    using Found = std::function<void(const SessionMeans&)>;
    // Empty display: the compositor $WAYLAND_DISPLAY names. The compositor is
    // asked at once; the bus without waiting (the portal may be started on
    // demand, which takes seconds): `found` runs from the calling thread's
    // event loop once every answer is in, or before detect returns when there
    // is nothing to ask the bus.
    static void detect(Found found, const std::string& display = {},
                       const QDBusConnection& bus = QDBusConnection::sessionBus());
    // One line: the session kind and the means of each.
    std::string logLine() const;
};
