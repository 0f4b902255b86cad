#pragma once

#include <string>

namespace platform {

// The desktop session is Wayland: X clients see only other X clients there.
bool isWaylandSession();
// The display a connection to displayName reaches, for log lines: the name,
// else $DISPLAY, else "(no DISPLAY)".
std::string displayDescription(const std::string& displayName);

} // namespace platform
