#pragma once

#include <cstdint>
#include <map>
#include <string>

struct xcb_connection_t;

namespace platform {

// One connection of our own to an X display for the window list and the window
// shots, opened when first needed and again after it broke. Without a display,
// one log line until it can be opened. Move-only; one thread at a time.
class X11Display {
public:
    // Empty: the display that $DISPLAY names. what: who uses it, for the log lines.
    explicit X11Display(std::string displayName = {}, std::string what = "Window list");
    ~X11Display();
    X11Display(X11Display&& other) noexcept;
    X11Display& operator=(X11Display&& other) noexcept;
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    // The open connection, or null (logged) when the display is not there.
    xcb_connection_t* connection();
    std::uint32_t root() const { return rootWindow; }
    std::uint16_t rootWidth() const { return width; }
    std::uint16_t rootHeight() const { return height; }
    // The atom of the name, interned once per connection; 0 when it cannot be.
    std::uint32_t atom(const std::string& name);
    // True when the connection broke since it was opened (then closed and logged).
    bool checkBroken();
    const std::string& description() const { return label; }
    // Counts the connections opened: what was set up on an earlier one is gone.
    std::uint64_t generation() const { return opened; }

private:
    void close();
    std::string displayName, label, user;
    xcb_connection_t* c = nullptr;
    std::uint32_t rootWindow = 0;
    std::uint16_t width = 0, height = 0;
    std::map<std::string, std::uint32_t> atoms;
    std::uint64_t opened = 0;
    bool reportedNoDisplay = false;
};

} // namespace platform
