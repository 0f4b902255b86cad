#pragma once

#include "tests/common/ChildProcess.h"
#include "tests/common/x11/DBusSession.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A headless KDE Plasma desktop for the tests: KWin 5.27 on its virtual
// back-end with XWayland, a private session bus it is on, and a runtime folder
// and home of its own (with the Pictures folder a Plasma login has, unless
// told otherwise). KWin runs from a copy without its file capabilities, which
// a sandbox may not grant, under its own name (its Qt platform plugin loads
// only into a program called kwin_wayland), and with no lock screen, so a slow
// run is never locked out of its own screen. The service cache (kbuildsycoca5)
// is built first: KWin grants its screenshot interface only to programs whose
// desktop entry declares it, and finds them there.
//
// Optionally the screenshot portal as Plasma has it on the same bus: the
// permission store, xdg-desktop-portal-kde and xdg-desktop-portal, with
// XDG_CURRENT_DESKTOP=KDE. The KDE portal saves each screenshot in the
// Pictures folder and asks KWin for it over D-Bus. Everything ends with the
// object.
//
// Each start waits for its readiness, never a fixed time; what did not come up
// is in error(), for the test to fail with (a missing tool must not pass).
class KWinSession {
public:
    // Windows of that app id are put at that place (a KWin window rule).
    struct Placement {
        std::string appId;
        int x = 0, y = 0;
    };
    struct Options {
        int width = 1280, height = 720;
        std::vector<Placement> placements;
        // The home's Pictures folder, which the KDE portal saves into.
        bool picturesFolder = true;
        // Programs KWin lets inject input (org_kde_kwin_fake_input), each by a desktop entry.
        std::vector<std::string> fakeInputPrograms;
    };
    explicit KWinSession(Options options);
    KWinSession() : KWinSession(Options{}) {}
    ~KWinSession();
    KWinSession(const KWinSession&) = delete;
    KWinSession& operator=(const KWinSession&) = delete;

    bool ok() const { return error().empty(); }
    const std::string& error() const { return failure; }

    // The compositor's socket (a full path), XWayland's display, the bus.
    const std::string& waylandDisplay() const { return wayland; }
    const std::string& xDisplay() const { return x; }
    std::string busAddress() const;
    // The session's home and its Pictures folder (which may not exist).
    std::string home() const;
    std::string picturesFolder() const;
    // From KWin's start to XWayland's readiness.
    std::chrono::milliseconds startUpTime() const { return startUp; }

    // Starts the portal once and waits until it offers Screenshot; false (and
    // error()) when it does not. Later calls just answer.
    bool startPortal();

    // A program as a client of the session (its environment exported for it).
    std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv,
                                        ChildProcess::Output output = ChildProcess::Output::Discard) const;
    // gdbus call on the session's bus: what it wrote, or none when it failed.
    std::optional<std::string> call(const std::string& destination, const std::string& path,
                                    const std::string& method,
                                    const std::vector<std::string>& arguments) const;

private:
    std::vector<std::string> environment() const;
    std::vector<std::string> sessionCommand(const std::vector<std::string>& argv) const;
    void fail(const std::string& what);
    bool owned(const std::string& name) const;

    std::string folder, wayland, x, xauthority, failure;
    std::chrono::milliseconds startUp{0};
    std::unique_ptr<DBusSession> bus;
    std::unique_ptr<ChildProcess> kwin;
    std::vector<std::unique_ptr<ChildProcess>> portal;
};
