#include "ui/desktop/ActivityMonitorChoice.h"

#include "platform/DisplaySession.h"
#include "ui/desktop/CompositorActivityMonitor.h"
#include "ui/desktop/GlobalActivityMonitor.h"

std::unique_ptr<QObject> makeGlobalActivityMonitor(std::function<void()> handler) {
    if (platform::isWaylandSession()) {
        auto compositor = std::make_unique<CompositorActivityMonitor>(handler);
        if (compositor->isWatching())
            return compositor;
    }
    return std::make_unique<GlobalActivityMonitor>(std::move(handler));
}
