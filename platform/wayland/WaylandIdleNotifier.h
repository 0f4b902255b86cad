#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class WaylandConnection;

// The compositor's own idle notice: "idled" once the seat has had no input for
// the timeout, "resumed" at the first input after that. Offered as
// ext-idle-notify-v1, else as KDE's org_kde_kwin_idle (sway 1.7, KWin). Both
// count every kind of input, and both let a program that inhibits idleness
// (a video player) hold off "idled". Its own connection; one thread at a time.
class WaylandIdleNotifier {
public:
    enum class Protocol { None, ExtIdleNotify, KdeIdle };
    // The protocol's name as the compositor spells it; "none" for None.
    static const char* protocolName(Protocol protocol);
    // What the compositor of the connection offers, best first.
    static Protocol offered(const WaylandConnection& connection);

    // idle: true at "idled", false at "resumed". Must not destroy the notifier.
    explicit WaylandIdleNotifier(std::function<void(bool idle)> onChange);
    ~WaylandIdleNotifier();
    WaylandIdleNotifier(const WaylandIdleNotifier&) = delete;
    WaylandIdleNotifier& operator=(const WaylandIdleNotifier&) = delete;

    // Empty display: the one $WAYLAND_DISPLAY names. None, with one log line,
    // when there is no compositor, no seat or neither protocol, or the
    // compositor refused the request. offered, when given, hears what the
    // compositor offers (None also when it could not be reached).
    Protocol open(std::chrono::milliseconds timeout, const std::string& display = {},
                  Protocol* offered = nullptr);
    // The descriptor to watch for reading; -1 when not open or once the connection broke.
    int fd() const;
    // Handles what is waiting; never blocks. Logs once when the connection breaks.
    void dispatch();

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace platform
