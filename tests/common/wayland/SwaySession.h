#pragma once

#include "tests/common/ChildProcess.h"
#include "tests/common/x11/DBusSession.h"

#include <memory>
#include <string>
#include <vector>

// A headless Wayland desktop for the tests: sway 1.7 (software rendering, no
// input devices; virtual keyboards work) with XWayland, in a runtime folder of
// its own. sway refuses to run as root, so under root it runs as `nobody`;
// everything else runs as the test's own user. Optionally a private D-Bus
// session with the screenshot portal as a sway desktop has it: pipewire,
// wireplumber, xdg-desktop-portal with its wlr back-end (which runs grim) and
// its gtk one (the access dialogs the portal insists on), with
// XDG_CURRENT_DESKTOP=sway. Everything ends with the object.
//
// Each start waits for its readiness, never a fixed time; what did not come
// up is in error(), for the test to fail with (a missing tool must not pass).
class SwaySession {
public:
    struct Options {
        int width = 1280, height = 720;
        // sway configuration lines added to the session's own.
        std::vector<std::string> config;
    };
    explicit SwaySession(Options options);
    SwaySession() : SwaySession(Options{}) {}
    ~SwaySession();
    SwaySession(const SwaySession&) = delete;
    SwaySession& operator=(const SwaySession&) = delete;

    bool ok() const { return error().empty(); }
    const std::string& error() const { return failure; }

    // The compositor's socket (a full path, so any runtime folder reaches it),
    // XWayland's display, sway's IPC socket and the runtime folder.
    const std::string& waylandDisplay() const { return wayland; }
    const std::string& xDisplay() const { return x; }
    const std::string& ipcSocket() const { return ipc; }
    const std::string& runtimeDir() const { return runtime; }

    // Starts the private bus and the portal once and waits until it offers
    // Screenshot; false (and error()) when it does not. Later calls just answer.
    bool startPortal();
    // The private bus's address; empty before startPortal.
    std::string busAddress() const;

    // This process as a client of the session: WAYLAND_DISPLAY, DISPLAY,
    // XDG_SESSION_TYPE, XDG_CURRENT_DESKTOP, and the bus once the portal runs.
    void exportEnvironment() const;
    // A program as a client of the session (its environment exported for it).
    std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv) const;
    // swaymsg with the arguments; true when it succeeded.
    bool swaymsg(const std::string& arguments) const;
    // A window with that app id is mapped (sway's tree lists it).
    bool hasWindow(const std::string& appId) const;

private:
    std::vector<std::string> environment() const;
    void fail(const std::string& what);

    std::string runtime, wayland, x, ipc, failure;
    std::unique_ptr<ChildProcess> sway;
    std::unique_ptr<DBusSession> bus;
    std::vector<std::unique_ptr<ChildProcess>> portal;
};
