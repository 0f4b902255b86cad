/*
 * Asks the compositor for idle notices over a connection of its own. open() connects, picks
 * ext-idle-notify-v1 or else org_kde_kwin_idle, binds the seat and that protocol's global, creates
 * one notification object for the timeout and confirms the request with a roundtrip. After that
 * the caller polls fd() and calls dispatch(); the events reach onChange through the static
 * listeners, which get State as their user data. release() tears down every object and the
 * connection, and it runs before each open(), on failure and in the destructor, so each open
 * starts from nothing.
 */
#include "platform/wayland/WaylandIdleNotifier.h"

#include "platform/SystemLog.h"
#include "platform/wayland/WaylandConnection.h"

#include "ext-idle-notify-v1-client.h"
#include "kde-idle-client.h"

#include <wayland-client.h>

namespace platform {

struct WaylandIdleNotifier::State {
    std::function<void(bool)> onChange;
    std::unique_ptr<WaylandConnection> connection;
    Protocol protocol = Protocol::None;
    wl_seat* seat = nullptr;
    ext_idle_notifier_v1* extNotifier = nullptr;
    ext_idle_notification_v1* extNotification = nullptr;
    org_kde_kwin_idle* kdeIdle = nullptr;
    org_kde_kwin_idle_timeout* kdeTimeout = nullptr;
    // Makes a lost connection produce one log line per open().
    bool reportedLoss = false;

    // Objects are destroyed before the seat, and all of them before the connection is reset,
    // because every proxy belongs to that display.
    void release() {
        if (extNotification)
            ext_idle_notification_v1_destroy(extNotification);
        if (extNotifier)
            ext_idle_notifier_v1_destroy(extNotifier);
        if (kdeTimeout)
            org_kde_kwin_idle_timeout_release(kdeTimeout);
        if (kdeIdle)
            org_kde_kwin_idle_destroy(kdeIdle);
        if (seat)
            wl_seat_destroy(seat);
        // With the pointers nulled, a second release() destroys nothing twice.
        extNotification = nullptr;
        extNotifier = nullptr;
        kdeTimeout = nullptr;
        kdeIdle = nullptr;
        seat = nullptr;
        connection.reset();
        protocol = Protocol::None;
    }

    static void extIdled(void* data, ext_idle_notification_v1*) { static_cast<State*>(data)->onChange(true); }
    static void extResumed(void* data, ext_idle_notification_v1*) {
        static_cast<State*>(data)->onChange(false);
    }
    static void kdeIdled(void* data, org_kde_kwin_idle_timeout*) {
        static_cast<State*>(data)->onChange(true);
    }
    static void kdeResumed(void* data, org_kde_kwin_idle_timeout*) {
        static_cast<State*>(data)->onChange(false);
    }
    static constexpr ext_idle_notification_v1_listener kExtListener{extIdled, extResumed};
    static constexpr org_kde_kwin_idle_timeout_listener kKdeListener{kdeIdled, kdeResumed};
};

const char* WaylandIdleNotifier::protocolName(Protocol protocol) {
    switch (protocol) {
    case Protocol::ExtIdleNotify:
        return "ext-idle-notify-v1";
    case Protocol::KdeIdle:
        return "org_kde_kwin_idle";
    case Protocol::None:
        break;
    }
    return "none";
}

WaylandIdleNotifier::Protocol WaylandIdleNotifier::offered(const WaylandConnection& connection) {
    // Both protocols need a seat, so without one the result is None even when an idle global is
    // offered.
    if (!connection.connected() || !connection.find(wl_seat_interface.name))
        return Protocol::None;
    if (connection.find(ext_idle_notifier_v1_interface.name))
        return Protocol::ExtIdleNotify;
    if (connection.find(org_kde_kwin_idle_interface.name))
        return Protocol::KdeIdle;
    return Protocol::None;
}

WaylandIdleNotifier::WaylandIdleNotifier(std::function<void(bool)> onChange)
    : state(std::make_unique<State>()) {
    state->onChange = std::move(onChange);
}

WaylandIdleNotifier::~WaylandIdleNotifier() {
    state->release();
}

WaylandIdleNotifier::Protocol WaylandIdleNotifier::open(std::chrono::milliseconds timeout,
                                                        const std::string& display, Protocol* offered) {
    State& s = *state;
    if (offered)
        *offered = Protocol::None;
    // Reopening drops whatever an earlier open() set up.
    s.release();
    s.reportedLoss = false;
    auto connection = std::make_unique<WaylandConnection>(display);
    if (!connection->connected()) {
        systemLog("Idle notice: cannot connect to the Wayland compositor " + connection->description());
        return Protocol::None;
    }
    const Protocol protocol = WaylandIdleNotifier::offered(*connection);
    if (offered)
        *offered = protocol;
    if (protocol == Protocol::None) {
        systemLog(
            "Idle notice: the Wayland compositor offers neither ext-idle-notify-v1 nor org_kde_kwin_idle");
        return Protocol::None;
    }
    s.seat = static_cast<wl_seat*>(connection->bind(wl_seat_interface.name, &wl_seat_interface, 1));
    // The timeout goes to the compositor in whole milliseconds; for example, five minutes is
    // 300000.
    const auto ms = static_cast<std::uint32_t>(timeout.count());
    if (protocol == Protocol::ExtIdleNotify) {
        s.extNotifier = static_cast<ext_idle_notifier_v1*>(
            connection->bind(ext_idle_notifier_v1_interface.name, &ext_idle_notifier_v1_interface, 1));
        s.extNotification = ext_idle_notifier_v1_get_idle_notification(s.extNotifier, ms, s.seat);
        // &s stays valid for as long as the notification exists, because State lives on the heap
        // and release() destroys the notification before State goes away.
        ext_idle_notification_v1_add_listener(s.extNotification, &State::kExtListener, &s);
    } else {
        s.kdeIdle = static_cast<org_kde_kwin_idle*>(
            connection->bind(org_kde_kwin_idle_interface.name, &org_kde_kwin_idle_interface, 1));
        s.kdeTimeout = org_kde_kwin_idle_get_idle_timeout(s.kdeIdle, s.seat, ms);
        org_kde_kwin_idle_timeout_add_listener(s.kdeTimeout, &State::kKdeListener, &s);
    }
    // The connection is stored before the roundtrip, so the release() on failure also drops it.
    s.connection = std::move(connection);
    s.protocol = protocol;
    // A request the compositor refuses ends in a protocol error, which breaks the connection and
    // makes the roundtrip fail.
    if (!s.connection->roundtrip()) {
        systemLog("Idle notice: the Wayland compositor " + s.connection->description() + " refused " +
                  protocolName(protocol));
        s.release();
        return Protocol::None;
    }
    return protocol;
}

int WaylandIdleNotifier::fd() const {
    return state->connection ? state->connection->fd() : -1;
}

void WaylandIdleNotifier::dispatch() {
    State& s = *state;
    // It returns early when nothing is open, when dispatching went well, or when the loss was
    // already logged. The broken connection is kept, and fd() then reports -1 through it.
    if (!s.connection || s.connection->dispatch() || s.reportedLoss)
        return;
    systemLog("Idle notice: lost the connection to the Wayland compositor " + s.connection->description());
    s.reportedLoss = true;
}

} // namespace platform
