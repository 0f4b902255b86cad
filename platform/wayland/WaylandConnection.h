#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct wl_display;
struct wl_interface;
struct wl_registry;

namespace platform {

// One global object the compositor offers.
struct WaylandGlobal {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
};

// A connection of our own to the Wayland compositor and the globals it offers,
// kept up to date as they come and go. Move-only; one thread at a time.
class WaylandConnection {
public:
    // Empty: the compositor $WAYLAND_DISPLAY names. Not connected when there is none.
    explicit WaylandConnection(const std::string& displayName = {});
    ~WaylandConnection();
    WaylandConnection(WaylandConnection&&) noexcept;
    WaylandConnection& operator=(WaylandConnection&&) noexcept;
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    bool connected() const;
    wl_display* display() const;
    // The offered global of that interface, or null.
    const WaylandGlobal* find(std::string_view interface) const;
    // Binds the global at min(offered, maxVersion); null when not offered.
    void* bind(std::string_view interface, const wl_interface* type, std::uint32_t maxVersion,
               std::uint32_t* boundVersion = nullptr);

    // Waits until the compositor has handled every request sent so far and
    // its answers are dispatched. False once the connection broke.
    bool roundtrip();
    // The descriptor to watch for reading; -1 when not connected or broken.
    int fd() const;
    // Dispatches every event that is waiting; never blocks. False once the connection broke.
    bool dispatch();
    // For log lines: the compositor's socket name.
    const std::string& description() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace platform
