#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

// Sees the user's typing and pointer movement anywhere on an X display:
// XInput2 raw events selected on the root window, on an X connection of its
// own. A raw key press counts, and so does raw pointer motion; clicks, drags
// (motion of a device while one of its buttons is held) and scrolling (wheel buttons 4..7,
// or motion that only moves scroll valuators) do not. One thread at a time.
class X11ActivityMonitor {
public:
    explicit X11ActivityMonitor(std::function<void()> onActivity);
    ~X11ActivityMonitor();
    X11ActivityMonitor(X11ActivityMonitor&&) noexcept;
    X11ActivityMonitor& operator=(X11ActivityMonitor&&) noexcept;
    X11ActivityMonitor(const X11ActivityMonitor&) = delete;
    X11ActivityMonitor& operator=(const X11ActivityMonitor&) = delete;

    // Empty: the display that $DISPLAY names. False, with one log line, when
    // the display cannot be opened or offers no XInput 2.
    bool open(const std::string& display = {});
    // The connection's descriptor to watch for reading; -1 when not open or
    // once the connection to the server is lost.
    int fd() const;
    // Reads every event that is waiting and calls onActivity once for each
    // one that counts. Never blocks. onActivity must not destroy the monitor.
    void dispatch();

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace platform
