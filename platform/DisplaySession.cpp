#include "platform/DisplaySession.h"

#include <cstdlib>
#include <cstring>

namespace platform {

bool isWaylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (type && std::strcmp(type, "wayland") == 0) || (wayland && *wayland);
}

std::string displayDescription(const std::string& displayName) {
    if (!displayName.empty())
        return displayName;
    const char* env = std::getenv("DISPLAY");
    return env && *env ? env : "(no DISPLAY)";
}

} // namespace platform
