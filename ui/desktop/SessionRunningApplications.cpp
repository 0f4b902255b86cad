#include "ui/desktop/SessionRunningApplications.h"

#include "platform/CombinedRunningApplications.h"
#include "platform/DisplaySession.h"
#include "platform/wayland/WaylandToplevels.h"
#include "platform/x11/X11RunningApplications.h"

#include <QSocketNotifier>

SessionRunningApplications::SessionRunningApplications(QObject* parent)
    : QObject(parent), x11(std::make_unique<platform::X11RunningApplications>()) {
    std::vector<platform::RunningApplications*> sources{x11.get()};
    if (platform::isWaylandSession()) {
        toplevels = std::make_unique<platform::WaylandToplevels>();
        if (toplevels->open()) {
            sources.push_back(toplevels.get());
            notifier = std::make_unique<QSocketNotifier>(toplevels->fd(), QSocketNotifier::Read);
            connect(notifier.get(), &QSocketNotifier::activated, this,
                    &SessionRunningApplications::readEvents);
        } else {
            toplevels.reset();
        }
    }
    combined = std::make_unique<platform::CombinedRunningApplications>(std::move(sources));
}

SessionRunningApplications::~SessionRunningApplications() {
    notifier.reset();
}

platform::RunningApplications& SessionRunningApplications::source() const {
    return *combined;
}

void SessionRunningApplications::readEvents() {
    toplevels->dispatch();
    if (toplevels->fd() < 0)
        notifier->setEnabled(false);
}
