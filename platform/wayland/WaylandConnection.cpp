/*
 * Owns one Wayland client connection and the list of globals its registry announces. The
 * constructor connects, attaches the registry listener and does one roundtrip, so the globals
 * offered at start are already listed when it returns; later roundtrip() and dispatch() calls run
 * added and removed, keeping the list in step with the compositor. State sits behind a unique_ptr,
 * so its address, given to the registry as listener data, stays fixed when the connection is
 * moved; a moved-from connection has no state and reports itself not connected.
 */
#include "platform/wayland/WaylandConnection.h"

#include <wayland-client.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>

namespace platform {

struct WaylandConnection::State {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    std::vector<WaylandGlobal> globals;
    std::string label;

    ~State() {
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }
    // Broken means either the connect failed or libwayland has recorded a fatal error on the
    // display; every later call checks this through connected().
    bool broken() const { return !display || wl_display_get_error(display) != 0; }

    static void added(void* data, wl_registry*, std::uint32_t name, const char* interface,
                      std::uint32_t version) {
        // Globals are appended in announcement order, so find() returns the earliest one still
        // offered for an interface.
        static_cast<State*>(data)->globals.push_back({name, interface, version});
    }
    static void removed(void* data, wl_registry*, std::uint32_t name) {
        auto& globals = static_cast<State*>(data)->globals;
        // A removed global is dropped by its numeric name; a name that is not listed changes
        // nothing.
        globals.erase(std::remove_if(globals.begin(), globals.end(),
                                     [name](const WaylandGlobal& g) { return g.name == name; }),
                      globals.end());
    }
    static constexpr wl_registry_listener kListener{added, removed};
};

WaylandConnection::WaylandConnection(const std::string& displayName) : state(std::make_unique<State>()) {
    const char* env = std::getenv("WAYLAND_DISPLAY");
    // Used only for log lines: with an empty displayName and WAYLAND_DISPLAY unset or empty, the
    // label is "wayland-0".
    state->label = !displayName.empty() ? displayName : env && *env ? env : "wayland-0";
    // A null name lets libwayland choose the socket from the environment itself.
    state->display = wl_display_connect(displayName.empty() ? nullptr : displayName.c_str());
    if (!state->display)
        return;
    state->registry = wl_display_get_registry(state->display);
    wl_registry_add_listener(state->registry, &State::kListener, state.get());
    // Its result is not checked here: a failure leaves the display in error, so connected()
    // reports false.
    roundtrip();
}

WaylandConnection::~WaylandConnection() = default;
WaylandConnection::WaylandConnection(WaylandConnection&&) noexcept = default;
WaylandConnection& WaylandConnection::operator=(WaylandConnection&&) noexcept = default;

bool WaylandConnection::connected() const {
    return state && !state->broken();
}

wl_display* WaylandConnection::display() const {
    return state ? state->display : nullptr;
}

const WaylandGlobal* WaylandConnection::find(std::string_view interface) const {
    if (!state)
        return nullptr;
    for (const WaylandGlobal& global : state->globals)
        if (global.interface == interface)
            return &global;
    return nullptr;
}

void* WaylandConnection::bind(std::string_view interface, const wl_interface* type, std::uint32_t maxVersion,
                              std::uint32_t* boundVersion) {
    const WaylandGlobal* global = connected() ? find(interface) : nullptr;
    if (!global)
        return nullptr;
    // For example, a global offered at version 4 with maxVersion 1 is bound at version 1.
    const std::uint32_t version = std::min(global->version, maxVersion);
    if (boundVersion)
        *boundVersion = version;
    return wl_registry_bind(state->registry, global->name, type, version);
}

bool WaylandConnection::roundtrip() {
    return connected() && wl_display_roundtrip(state->display) >= 0;
}

int WaylandConnection::fd() const {
    return connected() ? wl_display_get_fd(state->display) : -1;
}

bool WaylandConnection::dispatch() {
    if (!connected())
        return false;
    wl_display* d = state->display;
    // prepare_read fails while events are already queued; those must be dispatched first, or
    // reading would leave them behind.
    while (wl_display_prepare_read(d) != 0)
        if (wl_display_dispatch_pending(d) < 0)
            return false;
    // Queued requests go out before reading, so the compositor can answer them.
    wl_display_flush(d);
    pollfd ready{wl_display_get_fd(d), POLLIN, 0};
    // A hung-up socket is read too: the read fails and marks the connection broken.
    if (poll(&ready, 1, 0) > 0 && (ready.revents & (POLLIN | POLLHUP | POLLERR)))
        wl_display_read_events(d);
    else
        wl_display_cancel_read(d);
    // connected() is checked again because a failed read marks the display broken without the
    // dispatch itself failing.
    return wl_display_dispatch_pending(d) >= 0 && connected();
}

const std::string& WaylandConnection::description() const {
    return state->label;
}

} // namespace platform
