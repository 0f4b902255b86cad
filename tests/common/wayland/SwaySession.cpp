/*
 * Starts sway headless in a private runtime folder and, on request, a private bus with pipewire,
 * wireplumber and the portal programs, each step waiting on a sign of readiness. The constructor
 * writes a sway config whose start-up command records the Wayland socket, X display and IPC socket
 * in a ready file, then reads them back; every client environment is built from those three.
 * startPortal needs a successful constructor and takes a machine-wide lock first. Only the first
 * error is kept, and the destructor ends the portal programs, the bus and then sway before
 * removing both folders.
 */
#include "tests/common/wayland/SwaySession.h"

#include "tests/common/TestEnv.h"
#include "tests/common/wayland/DesktopTools.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// A shell word for a command line.
std::string quoted(const std::string& text) {
    // Each single quote becomes '\'' (close, escaped quote, reopen), so a's becomes 'a'\''s' and
    // the shell sees the text unchanged.
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    // The command goes through env and the shell, so every word is quoted; output is discarded,
    // and a child ended by a signal gives -1.
    std::string command = "env";
    for (const auto& e : env)
        command += " " + quoted(e);
    for (const auto& a : argv)
        command += " " + quoted(a);
    command += " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// startPortal checks these on PATH, and the three programs below at their fixed paths, before
// starting anything, so a missing tool is an error rather than a hang.
constexpr const char* kPortalTools[] = {"pipewire", "wireplumber", "grim", "gdbus"};
constexpr const char* kPortalPrograms[] = {"/usr/libexec/xdg-desktop-portal",
                                           "/usr/libexec/xdg-desktop-portal-wlr",
                                           "/usr/libexec/xdg-desktop-portal-gtk"};

// The wlr back-end writes every screenshot to one fixed file (/tmp/out.png):
// two portals at once on this machine would hand out each other's pictures.
class MachineLock {
public:
    bool take() {
        // Held until the process ends: a later session of the same test program has it already.
        if (fd >= 0)
            return true;
        // The lock file is shared by every test process on the machine; flock is tried without
        // blocking and retried every 20 ms for up to 120 s before take gives up.
        fd = ::open("/tmp/moxtrel-portal-screenshot.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        return fd >= 0 && DesktopTools::poll([&] { return flock(fd, LOCK_EX | LOCK_NB) == 0; },
                                             std::chrono::seconds(120));
    }
    // Closing the descriptor releases the flock; since the lock object is a global, this happens
    // only at process exit.
    ~MachineLock() {
        if (fd >= 0)
            ::close(fd);
    }

private:
    int fd = -1;
};
MachineLock g_portalLock;

} // namespace

SwaySession::SwaySession(Options options) {
    for (const char* tool : {"sway", "swaymsg", "xhost"})
        if (!DesktopTools::onPath(tool)) {
            fail(std::string(tool) + " is not installed (scripts/setup --test installs it)");
            return;
        }
    runtime = DesktopTools::makeFolder("moxtrel-sway");
    // Under root, sway runs as nobody, so the runtime folder must belong to nobody for sway to
    // create its sockets there.
    const bool root = geteuid() == 0;
    if (root) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody || chown(runtime.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
            fail("cannot hand the runtime folder to nobody");
            return;
        }
    }
    chmod(runtime.c_str(), 0700);

    const std::string config = runtime + "/config";
    {
        std::ofstream out(config);
        out << "output * resolution " << options.width << "x" << options.height << " position 0 0\n"
            << "output * bg #204060 solid_color\n"
            << "default_border none\nfocus_follows_mouse no\nxwayland enable\n";
        for (const auto& line : options.config)
            out << line << "\n";
        // Once sway runs its start-up commands, the sockets are there. XWayland
        // lets in its own user alone; the tests' user (root under CI) too.
        const std::string xhost = root ? "xhost +si:localuser:root >/dev/null && " : "";
        // The ready file is written as ready.part and then renamed, so a poller never reads it
        // half written; its three words are read back below in the same order.
        out << "exec sh -c '" << xhost
            << "printf \"%s %s %s\\n\" \"$WAYLAND_DISPLAY\" \"$DISPLAY\" \"$SWAYSOCK\" "
               "> \"$XDG_RUNTIME_DIR/ready.part\" && mv \"$XDG_RUNTIME_DIR/ready.part\" "
               "\"$XDG_RUNTIME_DIR/ready\"'\n";
    }
    // 0644 lets sway, which may run as nobody, read a config that root wrote.
    chmod(config.c_str(), 0644);

    // env -i starts sway from an empty environment, so nothing of the test's own session, such as
    // another WAYLAND_DISPLAY or bus, leaks in.
    std::vector<std::string> argv{"env",
                                  "-i",
                                  "HOME=" + runtime,
                                  "XDG_RUNTIME_DIR=" + runtime,
                                  "PATH=/usr/local/bin:/usr/bin:/bin",
                                  "WLR_BACKENDS=headless",
                                  "WLR_RENDERER=pixman",
                                  "WLR_LIBINPUT_NO_DEVICES=1",
                                  "LANG=C.UTF-8"};
    // sway will not run as root.
    if (root)
        argv.insert(argv.end(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    argv.insert(argv.end(), {"sway", "-c", config});
    sway = std::make_unique<ChildProcess>(argv);

    const std::string ready = runtime + "/ready";
    // The wait also ends when sway exits; the second access call tells a ready file apart from an
    // early exit or a timeout.
    if (!DesktopTools::poll([&] { return access(ready.c_str(), R_OK) == 0 || sway->exited(); },
                            std::chrono::seconds(20)) ||
        access(ready.c_str(), R_OK) != 0) {
        fail("sway did not start headless (WLR_BACKENDS=headless, WLR_RENDERER=pixman)");
        return;
    }
    std::ifstream in(ready);
    std::string socket;
    in >> socket >> x >> ipc;
    // WAYLAND_DISPLAY is only a name inside sway's runtime folder; the full path lets clients with
    // another XDG_RUNTIME_DIR, such as the portal programs, reach it.
    wayland = runtime + "/" + socket;
    if (socket.empty() || x.empty() || ipc.empty()) {
        fail("sway started without a Wayland socket, XWayland or its IPC socket");
        return;
    }
}

SwaySession::~SwaySession() {
    // Clients first, the compositor last.
    while (!portal.empty())
        portal.pop_back();
    // The portal programs are removed newest first above, before the bus they use and the
    // compositor.
    bus.reset();
    sway.reset();
    std::error_code ignored;
    if (!runtime.empty()) {
        std::filesystem::remove_all(runtime, ignored);
        // The portal's runtime folder sits beside the session's folder and is removed together
        // with it.
        std::filesystem::remove_all(runtime + "-portal", ignored);
    }
}

void SwaySession::fail(const std::string& what) {
    if (failure.empty())
        failure = what;
}

std::vector<std::string> SwaySession::environment() const {
    std::vector<std::string> env{"WAYLAND_DISPLAY=" + wayland, "DISPLAY=" + x, "SWAYSOCK=" + ipc,
                                 "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=sway"};
    if (bus)
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus->address());
    return env;
}

void SwaySession::exportEnvironment() const {
    exportAssignments(environment());
}

std::unique_ptr<ChildProcess> SwaySession::spawn(const std::vector<std::string>& argv) const {
    return std::make_unique<ChildProcess>(underEnvironment(environment(), argv));
}

bool SwaySession::swaymsg(const std::string& arguments) const {
    // The arguments reach the shell unquoted, so callers may add pipes, as hasWindow does.
    return ok() && run({"sh", "-c", "swaymsg -s " + quoted(ipc) + " " + arguments}, {}) == 0;
}

bool SwaySession::hasWindow(const std::string& appId) const {
    // The pipeline's status is grep's, so the result is whether the tree text contains that app_id
    // entry.
    return swaymsg("-t get_tree | grep -q '\"app_id\": \"" + appId + "\"'");
}

std::string SwaySession::busAddress() const {
    return bus ? bus->address() : std::string();
}

bool SwaySession::startPortal() {
    if (!ok())
        return false;
    // A bus means an earlier call got this far; had it failed later, ok() would already have
    // returned false above.
    if (bus)
        return true;
    for (const char* tool : kPortalTools)
        if (!DesktopTools::onPath(tool))
            return fail(std::string(tool) + " is not installed (scripts/setup --test installs it)"), false;
    for (const char* program : kPortalPrograms)
        if (access(program, X_OK) != 0)
            return fail(std::string(program) + " is not installed (scripts/setup --test installs it)"), false;
    // The lock comes before the bus, so two sessions never run portal programs at the same time.
    if (!g_portalLock.take())
        return fail("another test's screenshot portal did not end within two minutes"), false;

    // No activation on this bus: what runs is what is started here.
    bus = std::make_unique<DBusSession>(DBusSession::Config::Bare);
    if (bus->address().empty())
        return fail("the private D-Bus session did not start"), false;
    // The portal's own runtime folder: the compositor's belongs to another user.
    const std::string portalRuntime = runtime + "-portal";
    std::filesystem::create_directories(portalRuntime);
    chmod(portalRuntime.c_str(), 0700);
    std::vector<std::string> env = environment();
    // This entry comes after those from environment(), so it is the XDG_RUNTIME_DIR that env
    // applies last and the programs see.
    env.push_back("XDG_RUNTIME_DIR=" + portalRuntime);
    const auto start = [&](std::vector<std::string> argv) {
        std::vector<std::string> command{"env"};
        command.insert(command.end(), env.begin(), env.end());
        command.insert(command.end(), argv.begin(), argv.end());
        portal.push_back(std::make_unique<ChildProcess>(command));
    };
    const auto owned = [&](const std::string& name) {
        return run({"gdbus", "call", "--address", bus->address(), "--dest", "org.freedesktop.DBus",
                    "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetNameOwner",
                    name},
                   {}) == 0;
    };

    start({"pipewire"});
    // pipewire's socket appearing in the portal runtime folder is the sign it is ready for
    // wireplumber.
    if (!DesktopTools::poll([&] { return access((portalRuntime + "/pipewire-0").c_str(), F_OK) == 0; },
                            std::chrono::seconds(10)))
        return fail("pipewire did not start"), false;
    start({"wireplumber"});
    start({"/usr/libexec/xdg-desktop-portal-wlr"});
    start({"/usr/libexec/xdg-desktop-portal-gtk"});
    // GetNameOwner succeeds only once a back-end owns its name; the front-end starts after both so
    // that it finds them.
    if (!DesktopTools::poll([&] { return owned("org.freedesktop.impl.portal.desktop.wlr"); },
                            std::chrono::seconds(10)))
        return fail("xdg-desktop-portal-wlr did not come onto the bus"), false;
    if (!DesktopTools::poll([&] { return owned("org.freedesktop.impl.portal.desktop.gtk"); },
                            std::chrono::seconds(10)))
        return fail("xdg-desktop-portal-gtk did not come onto the bus"), false;
    start({"/usr/libexec/xdg-desktop-portal", "--replace"});
    // Reading the Screenshot interface's version succeeds only once xdg-desktop-portal exports it,
    // which is the sign of readiness waited on here for up to 15 s.
    const bool offered = DesktopTools::poll(
        [&] {
            return run({"gdbus", "call", "--address", bus->address(), "--dest",
                        "org.freedesktop.portal.Desktop", "--object-path", "/org/freedesktop/portal/desktop",
                        "--method", "org.freedesktop.DBus.Properties.Get",
                        "org.freedesktop.portal.Screenshot", "version"},
                       {}) == 0;
        },
        std::chrono::seconds(15));
    if (!offered)
        return fail("xdg-desktop-portal does not offer org.freedesktop.portal.Screenshot"), false;
    return true;
}
