#include "ui/desktop/CompositorActivityMonitor.h"

#include "platform/SystemLog.h"
#include "platform/wayland/WaylandIdleNotifier.h"
#include "ui/desktop/MutterIdleWatch.h"

#include <QSocketNotifier>

#include <cstdlib>

namespace {

bool hasWaylandDisplay(const std::string& display) {
    const char* env = std::getenv("WAYLAND_DISPLAY");
    return !display.empty() || (env && *env);
}

} // namespace

const char* CompositorActivityMonitor::meansName(Means means) {
    switch (means) {
    case Means::ExtIdleNotify:
        return "ext-idle-notify-v1";
    case Means::KdeIdle:
        return "org_kde_kwin_idle";
    case Means::MutterIdleMonitor:
        return "org.gnome.Mutter.IdleMonitor";
    case Means::None:
        break;
    }
    return "none";
}

CompositorActivityMonitor::CompositorActivityMonitor(std::function<void()> handler,
                                                     const std::string& display, const QDBusConnection& bus,
                                                     QObject* parent)
    : QObject(parent), handler(std::move(handler)) {
    active.setInterval(kQuiet);
    connect(&active, &QTimer::timeout, this, [this] { this->handler(); });

    using Protocol = platform::WaylandIdleNotifier::Protocol;
    if (hasWaylandDisplay(display)) {
        wayland = std::make_unique<platform::WaylandIdleNotifier>([this](bool idle) { changed(idle); });
        const Protocol protocol = wayland->open(kQuiet, display);
        if (protocol != Protocol::None) {
            chosen = protocol == Protocol::ExtIdleNotify ? Means::ExtIdleNotify : Means::KdeIdle;
            notifier = std::make_unique<QSocketNotifier>(wayland->fd(), QSocketNotifier::Read);
            connect(notifier.get(), &QSocketNotifier::activated, this,
                    &CompositorActivityMonitor::readEvents);
        } else {
            wayland.reset();
        }
    }
    if (chosen == Means::None) {
        mutter = std::make_unique<MutterIdleWatch>(bus, [this](bool idle) { changed(idle); });
        if (mutter->start(kQuiet))
            chosen = Means::MutterIdleMonitor;
        else
            mutter.reset();
    }
    if (chosen == Means::None) {
        platform::systemLog("Activity monitor: the desktop reports no idleness (no ext-idle-notify-v1, "
                            "org_kde_kwin_idle or org.gnome.Mutter.IdleMonitor)");
        return;
    }
    // Installed at a press of the work button: the worker is active now.
    active.start();
    if (wayland)
        readEvents();
}

CompositorActivityMonitor::~CompositorActivityMonitor() {
    // The notifier goes before the connection whose descriptor it watches.
    notifier.reset();
}

bool CompositorActivityMonitor::isWatching() const {
    return mutter || (wayland && wayland->fd() >= 0);
}

void CompositorActivityMonitor::changed(bool idle) {
    quiet = idle;
    if (idle)
        active.stop();
    else
        active.start();
    // Either way the last input was at most a second ago.
    handler();
}

void CompositorActivityMonitor::readEvents() {
    wayland->dispatch();
    // A lost connection stays readable at its end: stop watching it.
    if (wayland->fd() < 0 && notifier) {
        notifier->setEnabled(false);
        active.stop();
    }
}
