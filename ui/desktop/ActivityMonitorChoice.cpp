#include "ui/desktop/ActivityMonitorChoice.h"

#include "platform/DisplaySession.h"
#include "platform/SystemLog.h"
#include "ui/desktop/CompositorActivityMonitor.h"
#include "ui/desktop/GlobalActivityMonitor.h"

ActivityMonitorChoice::Desktop ActivityMonitorChoice::Desktop::current() {
    Desktop desktop;
    desktop.wayland = platform::isWaylandSession();
    desktop.bus = QDBusConnection::sessionBus();
    return desktop;
}

ActivityMonitorChoice::ActivityMonitorChoice(std::function<void()> handler, Desktop desktop, Lessons& lessons,
                                             QObject* parent)
    : QObject(parent), handler(std::move(handler)), desktop(std::move(desktop)), lessons(lessons) {
    if (this->desktop.wayland && !lessons.compositorFailed) {
        auto notice = std::make_unique<CompositorActivityMonitor>(
            this->handler, this->desktop.waylandDisplay, this->desktop.bus, this->desktop.answerWithin);
        if (notice->isWatching()) {
            connect(notice.get(), &CompositorActivityMonitor::failed, this, &ActivityMonitorChoice::fallBack);
            current = std::move(notice);
            compositor = true;
            return;
        }
        // It logged why.
        lessons.compositorFailed = true;
    }
    if (this->desktop.wayland && !lessons.toldXInputOnly) {
        lessons.toldXInputOnly = true;
        platform::systemLog("Activity monitor: this is a Wayland session; only input to X applications "
                            "(XWayland) is seen, typing and moving the mouse in other applications are not");
    }
    useXInput();
}

ActivityMonitorChoice::~ActivityMonitorChoice() = default;

void ActivityMonitorChoice::useXInput() {
    current = std::make_unique<GlobalActivityMonitor>(handler, desktop.xDisplay);
    compositor = false;
}

void ActivityMonitorChoice::fallBack(const QString& why) {
    if (!compositor)
        return;
    lessons.compositorFailed = true;
    lessons.toldXInputOnly = true;
    platform::systemLog("Activity monitor: " + why.toStdString() +
                        "; idleness now comes from XInput2 on XWayland, which sees input to X applications "
                        "only (typing and moving the mouse in other applications are not)");
    // Called from inside the failing monitor, which has stopped: it goes once control is back in the event
    // loop.
    current.release()->deleteLater();
    useXInput();
    emit fellBack();
}

std::unique_ptr<QObject> makeGlobalActivityMonitor(std::function<void()> handler) {
    static ActivityMonitorChoice::Lessons lessons;
    return std::make_unique<ActivityMonitorChoice>(std::move(handler),
                                                   ActivityMonitorChoice::Desktop::current(), lessons);
}
