#include "ui/desktop/ActivityMonitorChoice.h"

#include "platform/DisplaySession.h"
#include "ui/desktop/CompositorActivityMonitor.h"
#include "ui/desktop/GlobalActivityMonitor.h"

std::unique_ptr<QObject> makeGlobalActivityMonitor(std::function<void()> handler) {
    // A desktop that reported no idleness once is not asked (and logged) again at every work button press.
    static bool compositorReports = true;
    if (platform::isWaylandSession() && compositorReports) {
        auto compositor = std::make_unique<CompositorActivityMonitor>(handler);
        if (compositor->isWatching())
            return compositor;
        compositorReports = false;
    }
    return std::make_unique<GlobalActivityMonitor>(std::move(handler));
}
