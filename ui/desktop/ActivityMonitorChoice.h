#pragma once

#include <QObject>

#include <functional>
#include <memory>

// The global activity monitor that the work button installs. In an X11
// session the XInput2 monitor; in a Wayland session the compositor's idle
// notice, and only where the desktop gives none the XInput2 monitor on
// XWayland (which sees input to X applications alone). Destroying it removes it.
std::unique_ptr<QObject> makeGlobalActivityMonitor(std::function<void()> handler);
