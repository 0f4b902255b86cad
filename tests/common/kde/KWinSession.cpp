/*
 * Brings up a headless KWin Wayland session with XWayland in a throwaway folder, and on request
 * the screenshot portal stack on the same private bus. The constructor checks for the tools, then
 * lays out the folder and writes a readiness script, window rules and desktop entries. Next it
 * starts a bare D-Bus session, builds the service cache, runs a copy of kwin_wayland and waits for
 * the script's ready file, which names the displays. Every child goes through sessionCommand(), so
 * it sees only environment(). startPortal() starts the permission store, the KDE back-end and the
 * front end in that order, checking each on the bus through call(). fail() records only the first
 * problem.
 */
#include "tests/common/kde/KWinSession.h"

#include "tests/common/wayland/DesktopTools.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// KWin gets this name through --socket; the ready script reports the name it actually used.
constexpr const char* kSocket = "wayland-moxtrel";
constexpr const char* kKdePortalService =
    "/usr/share/dbus-1/services/org.freedesktop.impl.portal.desktop.kde.service";
constexpr const char* kPortal = "/usr/libexec/xdg-desktop-portal";
constexpr const char* kPermissionStore = "/usr/libexec/xdg-permission-store";

// installHint("gdbus", "libglib2.0-bin") gives "gdbus is not installed (scripts/setup --test
// installs libglib2.0-bin)".
std::string installHint(const std::string& what, const std::string& package) {
    return what + " is not installed (scripts/setup --test installs " + package + ")";
}

// The program a D-Bus service file starts (its Exec line), or empty.
std::string serviceProgram(const std::string& serviceFile) {
    std::ifstream in(serviceFile);
    // The first Exec= line wins. "Exec=/a/b --x" gives "/a/b"; with no space, find returns npos
    // and substr takes the rest of the line.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Exec=", 0) == 0)
            return line.substr(5, line.find(' ', 5) - 5);
    return {};
}

// The KDE portal's screenshot dialog is QML of plasma-workspace's; without it
// the portal ends at the first screenshot it is asked for.
bool hasPlasmaDialogs() {
    std::error_code error;
    // Looks one level below /usr/lib, such as a multiarch folder. Errors go to the error code, so
    // a missing or unreadable folder just gives false.
    for (const auto& entry : fs::directory_iterator("/usr/lib", error))
        if (fs::exists(entry.path() / "qt5/qml/org/kde/plasma/workspace/dialogs/qmldir", error))
            return true;
    return false;
}

// Blank lines are skipped, so a trailing newline doesn't hide the final message; an unreadable
// file gives "".
std::string lastLine(const std::string& file) {
    std::ifstream in(file);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty())
            last = line;
    return last;
}

} // namespace

KWinSession::KWinSession(Options options) {
    // An empty result means the program was not found.
    const std::string kwinProgram = DesktopTools::pathOf("kwin_wayland");
    if (kwinProgram.empty()) {
        fail(installHint("kwin_wayland", "kwin-wayland"));
        return;
    }
    for (const auto& [tool, package] : {std::pair{"kbuildsycoca5", "libkf5service-bin"},
                                        {"Xwayland", "xwayland"},
                                        {"dbus-daemon", "dbus"},
                                        {"gdbus", "libglib2.0-bin"}})
        if (!DesktopTools::onPath(tool)) {
            fail(installHint(tool, package));
            return;
        }

    // run/ becomes XDG_RUNTIME_DIR and home/ becomes HOME; bin/ holds the kwin copy and the ready
    // script.
    folder = DesktopTools::makeFolder("moxtrel-kwin");
    for (const char* sub : {"run", "bin", "home/.config", "home/.cache", "home/.local/share/applications"})
        fs::create_directories(folder + "/" + sub);
    // The XDG base directory rules expect the runtime directory to be readable by its owner only.
    chmod((folder + "/run").c_str(), 0700);
    if (options.picturesFolder)
        fs::create_directories(picturesFolder());

    // A copy carries no file capabilities; the name must stay.
    const std::string kwinCopy = folder + "/bin/kwin_wayland";
    std::error_code error;
    // The folder is new, so the copy has no existing file to collide with.
    if (!fs::copy_file(kwinProgram, kwinCopy, error)) {
        fail("cannot copy " + kwinProgram + ": " + error.message());
        return;
    }
    // KWin starts this once XWayland is up: its environment says where the displays are.
    const std::string ready = folder + "/bin/ready";
    {
        std::ofstream out(ready);
        // The script writes to ready.part and renames it, so a reader never sees half a file.
        // ${XAUTHORITY:--} writes "-" when the variable is unset or empty, so there are always
        // three fields. The script then stays running, asleep.
        out << "#!/bin/sh\n"
               "printf '%s %s %s\\n' \"$WAYLAND_DISPLAY\" \"$DISPLAY\" \"${XAUTHORITY:--}\" "
               "> \"$XDG_RUNTIME_DIR/ready.part\" && mv \"$XDG_RUNTIME_DIR/ready.part\" "
               "\"$XDG_RUNTIME_DIR/ready\"\n"
               "exec sleep infinity\n";
    }
    chmod(ready.c_str(), 0755);
    {
        std::ofstream rules(home() + "/.config/kwinrulesrc");
        // Two placements give count=2 and rules=1,2, then groups [1] and [2].
        rules << "[General]\ncount=" << options.placements.size() << "\nrules=";
        for (std::size_t i = 1; i <= options.placements.size(); ++i)
            rules << (i > 1 ? "," : "") << i;
        rules << "\n";
        for (std::size_t i = 0; i < options.placements.size(); ++i) {
            const Placement& p = options.placements[i];
            // An app id matched exactly, the position forced.
            rules << "\n[" << i + 1 << "]\nDescription=" << p.appId << "\nwmclass=" << p.appId
                  << "\nwmclassmatch=1\nposition=" << p.x << "," << p.y << "\npositionrule=2\n";
        }
    }
    // KWin finds a program's restricted interfaces in the desktop entry whose Exec is the program.
    for (std::size_t i = 0; i < options.fakeInputPrograms.size(); ++i) {
        // One entry per program, numbered by its index in the list.
        std::ofstream entry(home() + "/.local/share/applications/moxtrel-test-input-" + std::to_string(i) +
                            ".desktop");
        entry << "[Desktop Entry]\nType=Application\nName=Moxtrel test input\nNoDisplay=true\nExec="
              << fs::canonical(options.fakeInputPrograms[i], error).string()
              << "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n";
    }
    // XWayland's sockets go there; a machine without an X server yet may lack it.
    if (!fs::exists("/tmp/.X11-unix", error) && mkdir("/tmp/.X11-unix", 01777) == 0)
        chmod("/tmp/.X11-unix", 01777);

    // KWin and the portal must share one bus: the portal asks KWin for the picture.
    bus = std::make_unique<DBusSession>(DBusSession::Config::Bare);
    // An empty address means the daemon did not come up.
    if (bus->address().empty()) {
        fail("the private D-Bus session did not start");
        return;
    }
    // This runs before KWin, so its environment has no display variables; a non-zero exit or the
    // 60 s limit fails the session.
    if (ChildProcess::run(sessionCommand({"kbuildsycoca5"}), {}, 60s) != 0) {
        fail("kbuildsycoca5 failed to build the service cache");
        return;
    }

    const std::string log = folder + "/kwin.log";
    const auto started = std::chrono::steady_clock::now();
    // sh sends KWin's output to the log ("$0") and execs the copy; --xwayland starts XWayland, and
    // the ready script is the program KWin runs once XWayland is up.
    kwin = std::make_unique<ChildProcess>(
        sessionCommand({"sh", "-c", "exec \"$@\" >\"$0\" 2>&1", log, kwinCopy, "--virtual", "--width",
                        std::to_string(options.width), "--height", std::to_string(options.height), "--socket",
                        kSocket, "--no-lockscreen", "--xwayland", ready}));
    const std::string readyFile = folder + "/run/ready";
    // The poll also ends early when KWin exits, so the second access() tells success apart from a
    // timeout or a crash.
    if (!DesktopTools::poll([&] { return access(readyFile.c_str(), R_OK) == 0 || kwin->exited(); }, 30s) ||
        access(readyFile.c_str(), R_OK) != 0) {
        fail("KWin did not start on its virtual back-end with XWayland: " + lastLine(log));
        return;
    }
    // Measured from starting KWin to the moment the ready file appeared.
    startUp =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::ifstream in(readyFile);
    std::string socket;
    in >> socket >> x >> xauthority;
    if (xauthority == "-")
        xauthority.clear();
    if (socket.empty() || x.empty()) {
        fail("KWin started without a Wayland socket or XWayland");
        return;
    }
    // The script reports a bare socket name, so the full path is built in the runtime folder.
    wayland = folder + "/run/" + socket;
}

KWinSession::~KWinSession() {
    // Clients first, the compositor, then the bus they were on.
    while (!portal.empty())
        portal.pop_back();
    kwin.reset();
    bus.reset();
    std::error_code ignored;
    if (!folder.empty())
        fs::remove_all(folder, ignored);
}

// Later failures are dropped, so error messages name the first cause.
void KWinSession::fail(const std::string& what) {
    if (failure.empty())
        failure = what;
}

std::string KWinSession::busAddress() const {
    return bus ? bus->address() : std::string();
}

std::string KWinSession::home() const {
    return folder + "/home";
}

std::string KWinSession::picturesFolder() const {
    return home() + "/Pictures";
}

// Display variables are added only once they are known, so kbuildsycoca5 and KWin itself start
// without WAYLAND_DISPLAY or DISPLAY.
std::vector<std::string> KWinSession::environment() const {
    // What a Plasma login gives its programs.
    std::vector<std::string> env{"HOME=" + home(),
                                 "XDG_RUNTIME_DIR=" + folder + "/run",
                                 "XDG_CONFIG_HOME=" + home() + "/.config",
                                 "XDG_CACHE_HOME=" + home() + "/.cache",
                                 "XDG_DATA_HOME=" + home() + "/.local/share",
                                 "XDG_DATA_DIRS=/usr/local/share:/usr/share",
                                 "XDG_CONFIG_DIRS=/etc/xdg",
                                 "XDG_CURRENT_DESKTOP=KDE",
                                 "XDG_SESSION_DESKTOP=KDE",
                                 "XDG_SESSION_TYPE=wayland",
                                 "KDE_FULL_SESSION=true",
                                 "KDE_SESSION_VERSION=5",
                                 "PATH=/usr/local/bin:/usr/bin:/bin",
                                 "LANG=C.UTF-8"};
    if (bus)
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus->address());
    if (!wayland.empty())
        env.push_back("WAYLAND_DISPLAY=" + wayland);
    if (!x.empty())
        env.push_back("DISPLAY=" + x);
    if (!xauthority.empty())
        env.push_back("XAUTHORITY=" + xauthority);
    return env;
}

std::vector<std::string> KWinSession::sessionCommand(const std::vector<std::string>& argv) const {
    // env -i drops everything this process inherited; sessionCommand({"gdbus"}) gives env -i
    // HOME=… LANG=C.UTF-8 DBUS_SESSION_BUS_ADDRESS=… gdbus.
    std::vector<std::string> command{"env", "-i"};
    for (std::string& e : environment())
        command.push_back(std::move(e));
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

std::unique_ptr<ChildProcess> KWinSession::spawn(const std::vector<std::string>& argv,
                                                 ChildProcess::Output output) const {
    return std::make_unique<ChildProcess>(sessionCommand(argv), std::string(), output);
}

std::optional<std::string> KWinSession::call(const std::string& destination, const std::string& path,
                                             const std::string& method,
                                             const std::vector<std::string>& arguments) const {
    if (!bus)
        return std::nullopt;
    std::vector<std::string> argv{"gdbus",     "call",          "--address", bus->address(), "--dest",
                                  destination, "--object-path", path,        "--method",     method};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Its complaints too: a poll that asks too early leaves no trace in the test's output.
    ChildProcess gdbus(argv, {}, ChildProcess::Output::Lines, SIGKILL);
    std::string out;
    // One 10 s deadline covers all of the output. The text is returned only when gdbus exits with
    // 0, otherwise nullopt.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (const auto line = gdbus.nextLine(deadline))
        out += *line + "\n";
    return gdbus.end(0) == 0 ? std::optional(out) : std::nullopt;
}

bool KWinSession::owned(const std::string& name) const {
    // GetNameOwner fails for a name nobody owns, so gdbus exits non-zero and this returns false.
    return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner", {name})
        .has_value();
}

bool KWinSession::startPortal() {
    if (!ok())
        return false;
    // A second call after success starts nothing and returns true.
    if (!portal.empty())
        return true;
    const std::string kdePortal = serviceProgram(kKdePortalService);
    if (kdePortal.empty() || access(kdePortal.c_str(), X_OK) != 0)
        return fail(installHint("xdg-desktop-portal-kde", "it")), false;
    for (const char* program : {kPortal, kPermissionStore})
        if (access(program, X_OK) != 0)
            return fail(installHint(program, "xdg-desktop-portal")), false;
    if (!hasPlasmaDialogs())
        return fail(installHint("The KDE portal's dialogs (QML org.kde.plasma.workspace.dialogs)",
                                "plasma-workspace")),
               false;

    // Each start appends to portal, which fixes the order the destructor stops them in.
    const auto start = [&](std::vector<std::string> argv) {
        portal.push_back(std::make_unique<ChildProcess>(sessionCommand(argv)));
    };
    // The store comes first, then the back-end and finally the front end; each waits for the one
    // before it to own its bus name.
    start({kPermissionStore});
    if (!DesktopTools::poll([&] { return owned("org.freedesktop.impl.portal.PermissionStore"); }, 15s))
        return fail("xdg-permission-store did not come onto the bus"), false;
    // A Qt 5 program: on Wayland, as in a Plasma session.
    start({"env", "QT_QPA_PLATFORM=wayland", kdePortal});
    if (!DesktopTools::poll([&] { return owned("org.freedesktop.impl.portal.desktop.kde"); }, 20s))
        return fail("xdg-desktop-portal-kde did not come onto the bus"), false;
    // The front end looks for its back-ends once, as it starts.
    start({kPortal, "--replace"});
    // Reading the Screenshot interface's version succeeds only once the front end has registered
    // that interface.
    const bool offered = DesktopTools::poll(
        [&] {
            return call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                        "org.freedesktop.DBus.Properties.Get",
                        {"org.freedesktop.portal.Screenshot", "version"})
                .has_value();
        },
        20s);
    if (!offered)
        return fail("xdg-desktop-portal does not offer org.freedesktop.portal.Screenshot"), false;
    return true;
}
