#include "ui/desktop/GlobalActivityMonitor.h"

#include "platform/x11/X11ActivityMonitor.h"

#include <QSocketNotifier>

GlobalActivityMonitor::GlobalActivityMonitor(std::function<void()> handler, const std::string& display,
                                             QObject* parent)
    : QObject(parent), monitor(std::make_unique<platform::X11ActivityMonitor>(std::move(handler))) {
    if (!monitor->open(display))
        return;
    notifier = std::make_unique<QSocketNotifier>(monitor->fd(), QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &GlobalActivityMonitor::readEvents);
    // Opening may already have queued events that the socket no longer signals.
    readEvents();
}

GlobalActivityMonitor::~GlobalActivityMonitor() {
    // The notifier goes before the connection whose descriptor it watches.
    notifier.reset();
}

bool GlobalActivityMonitor::isWatching() const {
    return monitor->fd() >= 0;
}

void GlobalActivityMonitor::readEvents() {
    monitor->dispatch();
    // A lost connection stays readable at its end: stop watching it.
    if (monitor->fd() < 0 && notifier)
        notifier->setEnabled(false);
}
