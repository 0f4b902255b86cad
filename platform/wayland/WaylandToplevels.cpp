/*
 * Keeps the list of toplevel windows a wlr-foreign-toplevel manager announces, each with its
 * application id. open() binds the manager on a fresh connection and does a roundtrip so the
 * windows already open get listed. dispatch() then runs the listeners: they add an entry for each
 * new handle, stage app_id changes in pending, commit them at done and drop the entry at closed.
 * The listeners change the list under the mutex that the outer object owns, so localizedNames()
 * can read it on another thread while dispatch runs on the owning one.
 */
#include "platform/wayland/WaylandToplevels.h"

#include "platform/SystemLog.h"
#include "platform/TextLine.h"
#include "platform/wayland/WaylandConnection.h"

#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

#include <wayland-client.h>

#include <algorithm>
#include <list>

namespace platform {

namespace {

struct Toplevel {
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    std::string appId;   // as the last "done" made it
    std::string pending; // since then
    // Handle callbacks get the Toplevel as their data, and this pointer back to State is how they
    // reach the mutex and the list.
    void* owner = nullptr;
};

} // namespace

struct WaylandToplevels::State {
    std::string displayName;
    std::unique_ptr<WaylandConnection> connection;
    zwlr_foreign_toplevel_manager_v1* manager = nullptr;
    // Stable addresses: each is the user data of its handle.
    std::list<Toplevel> toplevels;
    // Points at the outer object's mutex, set in the constructor; it guards toplevels and each
    // appId.
    std::mutex* mutex = nullptr;
    bool reportedLoss = false;

    // Handles are destroyed before the manager, and both before the connection. dispatch() calls
    // this with the mutex held; open() and the destructor call it without.
    void release() {
        for (Toplevel& t : toplevels)
            zwlr_foreign_toplevel_handle_v1_destroy(t.handle);
        toplevels.clear();
        if (manager)
            zwlr_foreign_toplevel_manager_v1_destroy(manager);
        manager = nullptr;
        connection.reset();
    }

    static State& of(void* data) { return *static_cast<State*>(static_cast<Toplevel*>(data)->owner); }
    // Every event of the interface needs a function in the listener, even the ones that are
    // ignored.
    static void title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
    static void appId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* id) {
        // A null id is stored as empty, and localizedNames() leaves out windows with an empty id.
        static_cast<Toplevel*>(data)->pending = id ? id : "";
    }
    static void outputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void outputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void stateChanged(void*, zwlr_foreign_toplevel_handle_v1*, wl_array*) {}
    static void done(void* data, zwlr_foreign_toplevel_handle_v1*) {
        auto* t = static_cast<Toplevel*>(data);
        // Only appId is read on other threads, so only the commit takes the lock; pending is
        // touched on the dispatch thread alone.
        std::lock_guard lock(*of(data).mutex);
        t->appId = t->pending;
    }
    static void closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
        State& s = of(data);
        // The proxy is destroyed first, and then the entry is removed, which frees the Toplevel
        // that data points to; nothing uses data after that.
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
        std::lock_guard lock(*s.mutex);
        s.toplevels.remove_if([data](const Toplevel& t) { return &t == data; });
    }
    static void parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
    static constexpr zwlr_foreign_toplevel_handle_v1_listener kHandleListener{
        title, appId, outputEnter, outputLeave, stateChanged, done, closed, parent};

    static void toplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                         zwlr_foreign_toplevel_handle_v1* handle) {
        auto& s = *static_cast<State*>(data);
        std::lock_guard lock(*s.mutex);
        // Appending to a std::list leaves the addresses of earlier entries untouched, and those
        // addresses are the other handles' user data.
        Toplevel& t = s.toplevels.emplace_back();
        t.handle = handle;
        t.owner = &s;
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, &t);
    }
    static void finished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
        auto& s = *static_cast<State*>(data);
        zwlr_foreign_toplevel_manager_v1_destroy(manager);
        // Nulling it keeps release() from destroying the manager a second time.
        s.manager = nullptr;
    }
    static constexpr zwlr_foreign_toplevel_manager_v1_listener kManagerListener{toplevel, finished};
};

WaylandToplevels::WaylandToplevels(std::string displayName) : state(std::make_unique<State>()) {
    state->displayName = std::move(displayName);
    state->mutex = &mutex;
}

WaylandToplevels::~WaylandToplevels() {
    state->release();
}

bool WaylandToplevels::open() {
    State& s = *state;
    s.release();
    s.reportedLoss = false;
    auto connection = std::make_unique<WaylandConnection>(s.displayName);
    if (!connection->connected()) {
        systemLog("Running applications: cannot connect to the Wayland compositor " +
                  connection->description());
        return false;
    }
    // Version 3 brings "parent", which is not needed but must be listened to when sent.
    s.manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(connection->bind(
        zwlr_foreign_toplevel_manager_v1_interface.name, &zwlr_foreign_toplevel_manager_v1_interface, 3));
    // bind() returns null when the compositor does not offer the manager.
    if (!s.manager) {
        systemLog(
            "Running applications: the Wayland compositor " + connection->description() +
            " does not list its windows (no wlr-foreign-toplevel-management); only X applications are named");
        return false;
    }
    zwlr_foreign_toplevel_manager_v1_add_listener(s.manager, &State::kManagerListener, &s);
    s.connection = std::move(connection);
    // The windows open now, with their ids, before the first listing.
    s.connection->roundtrip();
    return s.connection->connected();
}

int WaylandToplevels::fd() const {
    return state->connection ? state->connection->fd() : -1;
}

void WaylandToplevels::dispatch() {
    State& s = *state;
    if (!s.connection || s.connection->dispatch() || s.reportedLoss)
        return;
    systemLog("Running applications: lost the connection to the Wayland compositor " +
              s.connection->description());
    s.reportedLoss = true;
    // The lock is needed because release() clears the list that localizedNames() reads.
    std::lock_guard lock(mutex);
    s.release();
}

std::vector<std::string> WaylandToplevels::localizedNames() {
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    for (const Toplevel& t : state->toplevels) {
        if (t.appId.empty())
            continue;
        std::string name = validUtf8Line(t.appId);
        // Duplicates are found by a linear search: two windows with the id "foot" yield one
        // "foot", at the place of the first.
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    }
    return names;
}

} // namespace platform
