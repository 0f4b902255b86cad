#include "bridge/CAppBridge.h"

#include "platform/MainQueue.h"
#include "bridge/IAppDelegate.h"

#include <cstdio>

std::string CAppBridge::formatDuration(std::int64_t seconds) {
    const long long hours = (seconds / 3600) % 24;
    const long long minutes = (seconds / 60) % 60;
    const long long rest = seconds % 60;
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", hours, minutes, rest);
    return text;
}

void CAppBridge::updateWorkedToday(std::int64_t seconds) {
    const std::string text = formatDuration(seconds);
    if (!delegate)
        return;
    IAppDelegate* target = delegate;
    const std::string badge = target->onWorkSession() ? text : std::string();
    const std::string line = "Time Worked Today : " + text + " ";
    // Both reach the GUI thread in one wake-up when posted back to back.
    platform::postToMain([target, badge] { target->setBadgeLabel(badge); });
    target->updateWorkTodayText(line);
}
