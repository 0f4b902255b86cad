#pragma once

#include "tests/common/ChildProcess.h"

#include <QDBusConnection>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

class JournalWriter;

// A headless GNOME desktop for the tests: gnome-shell 43 as the Wayland
// compositor (one virtual monitor, software rendering) with Xwayland, run as
// the tests' own user (root under CI), in a folder of its own: a private
// HOME (the permission store keeps its answers there) and XDG_RUNTIME_DIR.
//
// Around it: a private system bus (gnome-shell asks it for logind), a private
// session bus that activates the desktop's services as a GNOME login does
// (xdg-desktop-portal with its GNOME back-end, the permission store, dconf),
// and an accessibility bus with its registry, so that the shell's own dialogs
// can be read as a screen reader reads them. Animations are off and the
// overview a GNOME session opens with is closed before the session counts as
// up. The shell runs in its "unsafe mode", which opens its private interfaces
// (Eval, the window list) to the tests; the portal's questions and the
// permission store behave as in any session.
//
// A session may also be taken while the shell is still starting, for a
// client that comes up with the desktop (its overview then stays open); and
// the shell's log may be kept as journald keeps a login's: one journal entry
// a line, the start-up line with gnome-shell's own message id.
//
// Each start waits for its readiness, never a fixed time; what did not come up
// is in error(), for the test to fail with (a missing program fails with its
// name). Everything ends with the object. GUI thread (QtDBus, blocking calls).
class GnomeSession {
public:
    struct Options {
        int width = 1280, height = 800;
        // false: the constructor returns once clients of the bus and of
        // Wayland can connect (the bus's activation environment has the
        // session's displays), before the shell's "GNOME Shell started" line;
        // waitForStartup() waits for that line and for Xwayland.
        bool waitForStartup = true;
        // Every line the shell logs becomes, as it is written, an entry of a
        // journal in journalFolder(): MESSAGE, _PID, _COMM, _BOOT_ID (this boot)
        // and the time; the start-up line also has MESSAGE_ID
        // f3ea493c22934e26811cd62abe8e203a. Needs systemd-journal-remote.
        bool journal = false;
    };
    explicit GnomeSession(Options options);
    GnomeSession() : GnomeSession(Options{}) {}
    ~GnomeSession();
    GnomeSession(const GnomeSession&) = delete;
    GnomeSession& operator=(const GnomeSession&) = delete;

    bool ok() const { return error().empty(); }
    const std::string& error() const { return failure; }

    // The compositor's socket (a full path), Xwayland's display and its
    // authority file, the session bus, the private HOME and runtime folder.
    const std::string& waylandDisplay() const { return wayland; }
    const std::string& xDisplay() const { return x; }
    const std::string& xAuthority() const { return xauthority; }
    const std::string& busAddress() const { return sessionAddress; }
    const std::string& home() const { return homeDir; }
    const std::string& runtimeDir() const { return runtime; }
    // From starting gnome-shell to its "GNOME Shell started" line (0 until it has come).
    std::chrono::milliseconds startupTime() const { return startup; }
    // Whether the shell has logged its "GNOME Shell started" line by now.
    bool startLineLogged() const;
    // The gnome-shell process itself (the log's writer and the entries' _PID).
    pid_t shellPid() const { return shellProcess; }
    // The journal the shell's lines go to with Options::journal; empty without.
    const std::string& journalFolder() const { return journalDir; }

    // For a session taken early: waits, as the constructor otherwise does, for
    // the shell's "GNOME Shell started" line and for Xwayland to take clients,
    // and records startupTime(); false
    // (and error()) when it does not come. The overview stays as the shell
    // left it: only the constructor's own wait closes it. A shell stuck while
    // starting is helped along only during this wait, so call it before
    // waiting on the shell for anything else: what the test does meanwhile
    // (its event loop, a client's start) goes in `meanwhile`, called at each
    // look. True at once when started.
    bool waitForStartup(const std::function<void()>& meanwhile = {});

    // This process as a client of the session: WAYLAND_DISPLAY, DISPLAY,
    // XAUTHORITY, XDG_SESSION_TYPE, XDG_CURRENT_DESKTOP, DBUS_SESSION_BUS_ADDRESS.
    void exportEnvironment() const;
    // A program as a client of the session (that environment set for it).
    std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv) const;

    // A native Wayland window (foot, no decorations) of one colour ("d02030"),
    // moved to that place and shown; nullptr (and error()) when it does not map.
    // appId: letters, digits, '.', '-' and '_'.
    std::unique_ptr<ChildProcess> showWindow(const std::string& appId, const std::string& rgb, int x, int y,
                                             int width, int height);
    // The frame of the mapped window with that app id: x, y, width, height; empty when there is none.
    std::vector<int> windowFrame(const std::string& appId);

    // The permission store's screenshot answer for every unsandboxed program
    // (table "screenshot", id "screenshot", app id ""): "yes", "no", or
    // nothing when none is stored.
    std::optional<std::string> screenshotPermission();
    bool setScreenshotPermission(const std::string& answer);
    bool forgetScreenshotPermission();

    // gnome-shell's "Allow Applications to Take Screenshots?" dialog is showing,
    // with its Deny and Allow buttons and the focus on Deny, as AT-SPI reads it;
    // its labels (title, subtitle, body) when it is.
    bool screenshotQuestionShown();
    std::optional<std::vector<std::string>> screenshotQuestion();
    bool waitForScreenshotQuestion(std::chrono::milliseconds timeout);
    // The dialog answered with real key presses (Tab and Return allow, Return
    // denies: the focus starts on Deny); true once it has gone.
    bool answerAllow();
    bool answerDeny();
    // Key presses and releases through org.gnome.Mutter.RemoteDesktop, in order.
    bool pressKeys(const std::vector<std::uint32_t>& keysyms);

    // A client's window as a screen reader reads it on the session's
    // accessibility bus (found by its process): the showing labels' names (a
    // Qt label's name is its text), and a showing push button pressed through
    // its first action.
    std::vector<std::string> labelsOf(pid_t pid);
    bool pressButton(pid_t pid, const std::string& name);

private:
    bool start(const Options& options);
    bool startBuses();
    bool startAccessibility();
    bool startShell(const Options& options);
    bool startJournal();
    bool awaitStartLine(const std::function<void()>& meanwhile = {});
    bool awaitX();
    bool journalWriting();
    bool answer(const std::vector<std::uint32_t>& keysyms);
    std::optional<std::string> eval(const std::string& script);
    std::vector<std::string> baseEnvironment() const;
    std::vector<std::string> clientEnvironment() const;
    std::string shellLog() const;
    bool fail(const std::string& what);

    std::string root, runtime, homeDir, wayland, x, xauthority, systemAddress, sessionAddress, a11yAddress;
    std::string failure;
    std::chrono::milliseconds startup{0};
    std::chrono::steady_clock::time_point shellBegan;
    bool shellStarted = false;
    pid_t shellProcess = -1;
    std::string journalDir;
    std::unique_ptr<JournalWriter> journalWriter;
    std::atomic<bool> stopFollowing{false};
    std::thread follower;
    std::unique_ptr<ChildProcess> systemBus, sessionBus, a11yLauncher, a11yRegistry, shell;
    QString connectionName, a11yName;
    QDBusConnection bus{QString()};
    QDBusConnection a11y{QString()};
    unsigned answers = 0;
};
