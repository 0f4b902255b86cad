/*
 * Starts a private headless GNOME session for tests and drives it. start() first checks that every
 * needed program is present. It then makes a private root with run and home folders and, in order,
 * starts a system and a session dbus-daemon, the accessibility bus and registry, and gnome-shell
 * with Xwayland, optionally feeding the shell's log into a journal writer. fail() keeps only the
 * first failure, and each step runs only if the one before succeeded. Tests then reach the shell
 * over the session bus (Eval, the permission store, remote-desktop keys) and read dialogs, labels
 * and buttons through the accessibility tree. The destructor ends everything in reverse order,
 * then removes the root.
 */
#include "tests/common/gnome/GnomeSession.h"

#include "tests/common/gnome/JournalWriter.h"

#include "tests/common/TestEnv.h"
#include "tests/common/wayland/DesktopTools.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";
constexpr const char* kRegistry = "/usr/libexec/at-spi2-registryd";
// Activated on the session bus; looked for here so that a missing one fails by name.
constexpr const char* kActivated[] = {"/usr/libexec/xdg-desktop-portal",
                                      "/usr/libexec/xdg-desktop-portal-gnome",
                                      "/usr/libexec/xdg-permission-store"};
// Looked up on PATH; dbus-update-activation-environment and xdpyinfo are run only after the shell
// is up.
constexpr const char* kPrograms[] = {
    "gnome-shell", "Xwayland", "dbus-daemon", "dbus-update-activation-environment", "gsettings", "xdpyinfo"};
// The log line that marks the end of the shell's start-up: awaitStartLine and startLineLogged wait
// for it, and followLog tags the journal entry holding it with kStartMessageId.
constexpr const char* kStartLine = "GNOME Shell started at";
// The id gnome-shell gives its own journal entry for the end of its start-up.
constexpr const char* kStartMessageId = "f3ea493c22934e26811cd62abe8e203a";
// On a loaded two-core machine gnome-shell takes several times what it takes here.
constexpr auto kShellPatience = 90s;
// Every D-Bus call made through call() blocks for at most this long.
constexpr int kCallMs = 5000;

const QString kPermissionStore = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");
const QString kPermissionPath = QStringLiteral("/org/freedesktop/impl/portal/PermissionStore");
const QString kRemoteDesktop = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
// The label findQuestion needs inside a dialog, along with Deny and Allow buttons and the focus on
// Deny.
constexpr const char* kQuestion = "Allow Applications to Take Screenshots?";

// AT-SPI's numbers for what is looked for.
constexpr uint kRoleDialog = 16, kRoleLabel = 29, kRolePushButton = 43;
// Bit numbers within the 64-bit state that stateOf builds; has() tests them.
constexpr uint kStateFocused = 12, kStateShowing = 25;
// Keysyms sent by pressKeys: answerDeny sends Return alone, answerAllow sends Tab and then Return.
constexpr std::uint32_t kKeyTab = 0xff09, kKeyReturn = 0xff0d;

// Walks back from the end, one newline per count, and keeps everything from the last newline
// found. Example: "a\nb\nc" with count 2 finds the newline at 3, then the one at 1, and returns
// "\nb\nc". A count of 0 returns an empty string.
std::string lastLines(const std::string& text, int count) {
    size_t at = text.size();
    while (count-- > 0 && at > 0) {
        const size_t newline = text.rfind('\n', at - 1);
        at = newline == std::string::npos ? 0 : newline;
    }
    return text.substr(at);
}

// The command line with its output and errors going to a log file.
std::vector<std::string> loggedTo(const std::string& log, const std::vector<std::string>& argv) {
    // sh gets the log path as $0 and the command as "$@", so no argument is split or re-read by
    // the shell. exec makes the command replace sh in the same process.
    std::vector<std::string> command{"sh", "-c", "exec \"$@\" >\"$0\" 2>&1", log};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

// A daemon whose output goes to a log file, which writes its address to a pipe.
std::unique_ptr<ChildProcess> startBusDaemon(const std::vector<std::string>& environment,
                                             const std::string& config, const std::string& log,
                                             std::string& address) {
    // The daemon prints its address into the pipe whose write end is named by number in
    // --print-address.
    int fds[2];
    if (pipe(fds) != 0)
        return nullptr;
    // With clean set, the daemon sees the given environment alone, not this process's.
    auto daemon = std::make_unique<ChildProcess>(
        loggedTo(log, underEnvironment(environment,
                                       {"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config,
                                        "--print-address=" + std::to_string(fds[1])},
                                       true)));
    // Closing the parent's copy leaves the daemon as the pipe's only writer.
    close(fds[1]);
    address = readReadyLine(*daemon, fds[0]);
    return daemon;
}

bool writeFile(const std::string& path, const std::string& text) {
    // The result is false if the file could not be opened or a write failed. The file is closed
    // when out leaves scope.
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

QDBusMessage call(const QDBusConnection& connection, const QString& service, const QString& path,
                  const QString& interface, const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // Blocks for up to kCallMs. An error or timeout comes back as an error message, which
    // replied() rejects.
    return connection.call(message, QDBus::Block, kCallMs);
}

bool replied(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ReplyMessage;
}

// One node of an application's accessible tree.
struct Accessible {
    QString service;
    QString path;
};

// GetChildren answers with an array of (bus name, object path) structures, and each becomes an
// Accessible. A failed call or an empty reply gives no children.
std::vector<Accessible> childrenOf(const QDBusConnection& a11y, const Accessible& node) {
    const QDBusMessage reply =
        call(a11y, node.service, node.path, kAccessible, QStringLiteral("GetChildren"));
    std::vector<Accessible> children;
    if (!replied(reply) || reply.arguments().isEmpty())
        return children;
    const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString service;
        QDBusObjectPath path;
        list.beginStructure();
        list >> service >> path;
        list.endStructure();
        children.push_back({service, path.path()});
    }
    list.endArray();
    return children;
}

uint roleOf(const QDBusConnection& a11y, const Accessible& node) {
    const QDBusMessage reply = call(a11y, node.service, node.path, kAccessible, QStringLiteral("GetRole"));
    // 0 stands for a failed call, and it matches none of the roles looked for.
    return replied(reply) && !reply.arguments().isEmpty() ? reply.arguments().at(0).toUInt() : 0;
}

QString nameOf(const QDBusConnection& a11y, const Accessible& node) {
    // Name is read as a D-Bus property. Its value arrives wrapped in a variant and is unwrapped to
    // a string; a failed call gives an empty name.
    const QDBusMessage reply =
        call(a11y, node.service, node.path, QStringLiteral("org.freedesktop.DBus.Properties"),
             QStringLiteral("Get"), {kAccessible, QStringLiteral("Name")});
    if (!replied(reply) || reply.arguments().isEmpty())
        return {};
    return reply.arguments().at(0).value<QDBusVariant>().variant().toString();
}

// The state bits, 64 of them in two words.
std::uint64_t stateOf(const QDBusConnection& a11y, const Accessible& node) {
    // GetState answers with an array of 32-bit words. The first word holds bits 0 to 31 and the
    // second bits 32 to 63; further words are read but dropped. Example: the words {0x02001000, 0}
    // set bits 12 and 25, which are focused and showing.
    const QDBusMessage reply = call(a11y, node.service, node.path, kAccessible, QStringLiteral("GetState"));
    if (!replied(reply) || reply.arguments().isEmpty())
        return 0;
    const QDBusArgument words = reply.arguments().at(0).value<QDBusArgument>();
    std::uint64_t bits = 0;
    int shift = 0;
    words.beginArray();
    while (!words.atEnd()) {
        uint word = 0;
        words >> word;
        if (shift < 64)
            bits |= static_cast<std::uint64_t>(word) << shift;
        shift += 32;
    }
    words.endArray();
    return bits;
}

bool has(std::uint64_t state, uint bit) {
    return (state >> bit) & 1U;
}

// What a showing dialog holds: its labels and push buttons, and the one with the focus.
struct DialogContents {
    std::vector<QString> labels, buttons;
    QString focused;
};

// Goes depth-first over the showing descendants of a dialog, down to depth 12. It collects label
// names and push-button names in tree order and records the last focused button it meets. A hidden
// node is skipped together with its whole subtree. Each child costs up to three D-Bus calls.
void readDialog(const QDBusConnection& a11y, const Accessible& node, DialogContents& contents, int depth) {
    for (const Accessible& child : childrenOf(a11y, node)) {
        const std::uint64_t state = stateOf(a11y, child);
        if (!has(state, kStateShowing))
            continue;
        const uint role = roleOf(a11y, child);
        if (role == kRoleLabel)
            contents.labels.push_back(nameOf(a11y, child));
        if (role == kRolePushButton) {
            contents.buttons.push_back(nameOf(a11y, child));
            if (has(state, kStateFocused))
                contents.focused = contents.buttons.back();
        }
        if (depth < 12)
            readDialog(a11y, child, contents, depth + 1);
    }
}

// Walks what is showing, down to the dialogs: the screenshot question's contents, if it is up.
std::optional<DialogContents> findQuestion(const QDBusConnection& a11y, const Accessible& node, int depth) {
    for (const Accessible& child : childrenOf(a11y, node)) {
        if (!has(stateOf(a11y, child), kStateShowing))
            continue;
        // Each showing dialog is read in full and then checked. A dialog that does not match is
        // not searched inside, and the walk moves on to its siblings.
        if (roleOf(a11y, child) == kRoleDialog) {
            DialogContents contents;
            readDialog(a11y, child, contents, 0);
            const auto holds = [](const std::vector<QString>& names, const char* name) {
                return std::find(names.begin(), names.end(), QString::fromUtf8(name)) != names.end();
            };
            // answerDeny's lone Return and answerAllow's Tab then Return rely on the focus
            // starting on Deny.
            if (holds(contents.labels, kQuestion) && holds(contents.buttons, "Deny") &&
                holds(contents.buttons, "Allow") && contents.focused == QStringLiteral("Deny"))
                return contents;
            continue;
        }
        if (depth < 12)
            if (auto found = findQuestion(a11y, child, depth + 1))
                return found;
    }
    return std::nullopt;
}

// The showing accessibles under a node, depth first: role, name and the node itself.
void walkShowing(const QDBusConnection& a11y, const Accessible& node, int depth,
                 const std::function<bool(uint, const QString&, const Accessible&)>& visit, bool& stop) {
    // stop is shared across the whole recursion: once visit returns true, every level returns
    // without visiting more. Hidden nodes are skipped with their subtrees, and the depth limit
    // here is 20.
    for (const Accessible& child : childrenOf(a11y, node)) {
        if (stop)
            return;
        if (!has(stateOf(a11y, child), kStateShowing))
            continue;
        if (visit(roleOf(a11y, child), nameOf(a11y, child), child)) {
            stop = true;
            return;
        }
        if (depth < 20)
            walkShowing(a11y, child, depth + 1, visit, stop);
    }
}

// The application of that process on the accessibility bus.
std::optional<Accessible> applicationOf(const QDBusConnection& a11y, pid_t pid) {
    if (!a11y.isConnected())
        return std::nullopt;
    const Accessible desktop{QStringLiteral("org.a11y.atspi.Registry"),
                             QStringLiteral("/org/a11y/atspi/accessible/root")};
    // Each child of the registry's root is an application, named by its bus name. The bus daemon's
    // GetConnectionUnixProcessID maps that name to a process id, which is compared with pid. The
    // first match wins.
    for (const Accessible& app : childrenOf(a11y, desktop)) {
        const QDBusMessage reply =
            call(a11y, QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"),
                 {app.service});
        if (replied(reply) && !reply.arguments().isEmpty() &&
            reply.arguments().at(0).toUInt() == static_cast<uint>(pid))
            return app;
    }
    return std::nullopt;
}

// gnome-shell 43 runs JavaScript between fork and exec when it launches
// ibus-daemon (it restores a limit there). Under load that child can block for
// ever on a lock that another thread held at the fork, and the shell waits for
// it for ever. A child that is still gnome-shell seconds after its fork is such
// a one: ending it makes that launch fail, as it does here anyway (no ibus).
class StuckForkReaper {
public:
    explicit StuckForkReaper(pid_t shell) : shell(shell) {}
    void look() {
        // A process id of 0 or less means there is no shell, so nothing is looked at.
        if (shell <= 0)
            return;
        const std::string self = exe(shell);
        std::stringstream children(
            readBytes("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children"));
        const auto now = std::chrono::steady_clock::now();
        for (pid_t child; children >> child;) {
            // A child whose executable no longer matches the shell's has exec'd, so any earlier
            // sighting of it is forgotten.
            if (exe(child) != self) {
                seen.erase(child);
                continue;
            }
            // try_emplace keeps the time of the first sighting, so later looks do not reset it.
            // Example: a child first seen at t and looked at again at t + 5.05 s is killed.
            const auto first = seen.try_emplace(child, now).first->second;
            if (now - first > 5s)
                kill(child, SIGKILL);
        }
    }

private:
    static std::string exe(pid_t pid) {
        // The error-code form does not throw, so an unreadable link gives an empty string.
        std::error_code error;
        return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
    }

    pid_t shell;
    std::map<pid_t, std::chrono::steady_clock::time_point> seen;
};

// A pause between two looks at another program: not a fixed wait for it.
void lookAgain() {
    // Every waitUntil in this file uses this as its pause, so each condition is checked at most
    // about every 50 ms plus its own cost.
    std::this_thread::sleep_for(50ms);
}

// Allows only letters, digits, dot, dash and underscore, and refuses empty text. appId is pasted
// between single quotes in JavaScript sent to Eval, and these characters cannot end that string.
bool plainName(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_';
    });
}

// journald's part for the shell (a systemd user unit on a real login): each
// line of its log, as soon as it is written, becomes an entry in journal
// export format on the journal writer's input. Runs until told to stop, then
// reads once more so that the shell's last lines are kept.
void followLog(const std::string& log, pid_t pid, JournalWriter& journal, const std::atomic<bool>& stop) {
    // Lines holding kStartLine get kStartMessageId as their message id; all other lines get an
    // empty one.
    const auto entry = [&](const std::string& line) {
        return journal.write(JournalWriter::entry(
            pid, line, line.find(kStartLine) != std::string::npos ? kStartMessageId : ""));
    };
    int in = -1;
    std::string pending;
    bool writing = true;
    for (bool last = false; writing && !last;) {
        last = stop.load();
        // The log is opened lazily: until the shell creates it, each round tries again.
        if (in < 0)
            in = open(log.c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[65536];
        // Reads until read returns 0 (the end of what has been written so far) or fails, appending
        // everything to pending.
        for (ssize_t got; in >= 0 && (got = read(in, buffer, sizeof buffer)) > 0;)
            pending.append(buffer, static_cast<size_t>(got));
        size_t from = 0;
        // Only complete lines become entries. Text after the last newline waits in pending for the
        // rest of its line; a false from the writer ends all writing. Example: "abc\nde" writes
        // "abc" and keeps "de".
        for (size_t newline; writing && (newline = pending.find('\n', from)) != std::string::npos;
             from = newline + 1)
            writing = entry(pending.substr(from, newline - from));
        pending.erase(0, from);
        // last was read before the final read, so a stop set during a round still gets one more
        // full read. That round also writes a last line that has no newline.
        if (last && writing && !pending.empty())
            entry(pending);
        if (!last)
            lookAgain();
    }
    if (in >= 0)
        close(in);
}

} // namespace

GnomeSession::GnomeSession(Options options) {
    // The names carry this object's address, so two sessions in one process get separate named Qt
    // connections.
    connectionName = QStringLiteral("moxtrel-gnome-%1").arg(reinterpret_cast<quintptr>(this));
    a11yName = connectionName + QStringLiteral("-a11y");
    start(options);
}

bool GnomeSession::start(const Options& options) {
    // Every tool is checked before anything starts, so a missing one fails by name rather than as
    // a later start-up error.
    for (const char* program : kPrograms)
        if (!DesktopTools::onPath(program))
            return fail(std::string(program) + " is not installed (scripts/setup --test installs it)");
    for (const char* program : {kBusLauncher, kRegistry})
        if (access(program, X_OK) != 0)
            return fail(std::string(program) + " is not installed (scripts/setup --test installs it)");
    for (const char* program : kActivated)
        if (access(program, X_OK) != 0)
            return fail(std::string(program) + " is not installed (scripts/setup --test installs it)");
    // The journal writer's program is needed only when the journal option is on.
    if (options.journal && access(JournalWriter::kProgram, X_OK) != 0)
        return fail(std::string(JournalWriter::kProgram) +
                    " is not installed (package systemd-journal-remote; scripts/setup --test installs it)");

    try {
        root = DesktopTools::makeFolder("moxtrel-gnome");
    } catch (const std::exception&) {
        return fail("mkdtemp failed");
    }
    runtime = root + "/run";
    homeDir = root + "/home";
    std::error_code error;
    fs::create_directories(runtime, error);
    fs::create_directories(homeDir, error);
    // Only the owner may enter these folders; XDG_RUNTIME_DIR in particular has to be mode 0700
    // under the XDG base directory rules.
    chmod(root.c_str(), 0700);
    chmod(runtime.c_str(), 0700);
    chmod(homeDir.c_str(), 0700);
    // Each step runs only if the one before succeeded, and a step that fails has already recorded
    // why.
    return startBuses() && startAccessibility() && startShell(options);
}

GnomeSession::~GnomeSession() {
    // Both named Qt connections are dropped before the daemons behind them are ended.
    QDBusConnection::disconnectFromBus(a11yName);
    QDBusConnection::disconnectFromBus(connectionName);
    // The compositor first, so that it cleans up after itself (Xwayland, its X lock files).
    // One that does not end in time goes with its process group, Xwayland included.
    if (shell)
        shell->end(SIGTERM, 10s);
    shell.reset();
    // The journal takes the shell's last lines and is written out at the end of its input.
    stopFollowing = true;
    if (follower.joinable())
        follower.join();
    journalWriter.reset();
    a11yRegistry.reset();
    a11yLauncher.reset();
    // What the session bus activated leaves with it, the document portal's mount in the runtime folder too.
    sessionBus.reset();
    systemBus.reset();
    // An empty root means start() failed before it made anything on disk.
    if (root.empty())
        return;
    // The spaces on both sides match the mount point as a whole mountinfo field, not as the start
    // of a longer path.
    const std::string mount = " " + runtime + "/doc ";
    const auto mounted = [&] {
        return readBytes("/proc/self/mountinfo").find(mount) != std::string::npos;
    };
    // If the portal's FUSE mount is still listed after 10 s, a lazy unmount detaches it before the
    // folder is removed.
    if (!waitUntil([&] { return !mounted(); }, 10s, lookAgain))
        ChildProcess::run({"fusermount3", "-u", "-z", runtime + "/doc"});
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

// Keeps only the first reason, so later steps that fail because of it do not hide it. It always
// returns false, so a step can end with return fail(...).
bool GnomeSession::fail(const std::string& what) {
    if (failure.empty())
        failure = what;
    return false;
}

std::vector<std::string> GnomeSession::baseEnvironment() const {
    // PATH is fixed, and HOME and XDG_RUNTIME_DIR point into the private root, so a command run
    // clean under this sees none of the test process's settings. The session bus address is added
    // only once it is known; both daemons are started before then and get none.
    std::vector<std::string> env{"PATH=/usr/local/bin:/usr/bin:/bin",
                                 "HOME=" + homeDir,
                                 "XDG_RUNTIME_DIR=" + runtime,
                                 "LANG=C.UTF-8",
                                 "XDG_CURRENT_DESKTOP=GNOME",
                                 "XDG_SESSION_TYPE=wayland",
                                 "DBUS_SYSTEM_BUS_ADDRESS=" + systemAddress};
    if (!sessionAddress.empty())
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + sessionAddress);
    return env;
}

// What a client of the session needs: the displays, the X authority and the session bus. spawn,
// exportEnvironment and the activation environment update all use it.
std::vector<std::string> GnomeSession::clientEnvironment() const {
    return {"WAYLAND_DISPLAY=" + wayland, "DISPLAY=" + x,
            "XAUTHORITY=" + xauthority,   "XDG_SESSION_TYPE=wayland",
            "XDG_CURRENT_DESKTOP=GNOME",  "DBUS_SESSION_BUS_ADDRESS=" + sessionAddress};
}

std::string GnomeSession::shellLog() const {
    return readBytes(root + "/gnome-shell.log");
}

bool GnomeSession::startLineLogged() const {
    return shellLog().find(kStartLine) != std::string::npos;
}

bool GnomeSession::startBuses() {
    // Anyone may own, send and receive: root and the tests are the only users.
    const std::string policy =
        "<policy context=\"default\"><allow user=\"*\"/>"
        "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow receive_sender=\"*\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>";
    const std::string systemConfig = root + "/system-bus.conf";
    if (!writeFile(systemConfig, "<busconfig><type>system</type><listen>unix:path=" + root +
                                     "/system_bus_socket</listen><auth>EXTERNAL</auth>" + policy +
                                     "</busconfig>"))
        return fail("cannot write the system bus's configuration");
    // startBusDaemon fills systemAddress from the daemon's printed address, and an empty address
    // is the only failure sign checked.
    systemBus = startBusDaemon(baseEnvironment(), systemConfig, root + "/system-bus.log", systemAddress);
    if (systemAddress.empty())
        return fail("the private system bus did not start (dbus-daemon)");

    // The standard service folders: the portal, its back-ends and the permission
    // store start on demand, as in a GNOME login. Activated programs get the
    // daemon's own environment (the private HOME and runtime folder) and,
    // once the shell is up, its displays.
    const std::string sessionConfig = root + "/session-bus.conf";
    // The bus listens on runtime/bus, and activated services are found in the standard session
    // service folders.
    if (!writeFile(sessionConfig, "<busconfig><type>session</type><listen>unix:path=" + runtime +
                                      "/bus</listen><auth>EXTERNAL</auth><standard_session_servicedirs/>" +
                                      policy + "</busconfig>"))
        return fail("cannot write the session bus's configuration");
    sessionBus = startBusDaemon(baseEnvironment(), sessionConfig, root + "/session-bus.log", sessionAddress);
    if (sessionAddress.empty())
        return fail("the private session bus did not start (dbus-daemon)");
    // This connection carries every later call to the shell, the permission store, the
    // remote-desktop service and the accessibility bus launcher.
    bus = QDBusConnection::connectToBus(QString::fromStdString(sessionAddress), connectionName);
    if (!bus.isConnected())
        return fail("cannot connect to the private session bus");
    return true;
}

bool GnomeSession::startAccessibility() {
    // Started here rather than activated, with accessibility on as with a
    // screen reader running; its "enabled" settings stay in memory. No DISPLAY:
    // clients find it through the session bus alone.
    const std::vector<std::string> env = baseEnvironment();
    // The GSETTINGS_BACKEND assignment leads argv, so env(1) takes it as one more variable and
    // runs the launcher after it.
    a11yLauncher = std::make_unique<ChildProcess>(underEnvironment(
        env,
        {"GSETTINGS_BACKEND=memory", kBusLauncher, "--launch-immediately", "--a11y=1", "--screen-reader=1"},
        true));
    // The wait also ends when the launcher exits, so its crash is reported at once rather than
    // after 30 s.
    waitUntil(
        [&] {
            // Asked only once the launcher owns its name: an earlier call would have the bus start another
            // one.
            if (!bus.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value())
                return a11yLauncher->exited();
            const QDBusReply<QString> reply =
                call(bus, QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                     QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
            a11yAddress = reply.isValid() ? reply.value().toStdString() : std::string();
            return !a11yAddress.empty() || a11yLauncher->exited();
        },
        30s, lookAgain);
    if (a11yAddress.empty())
        return fail("at-spi-bus-launcher gave no accessibility bus");
    // The registry is told the accessibility bus address directly, with the same clean base
    // environment.
    a11yRegistry = std::make_unique<ChildProcess>(
        underEnvironment(env, {"AT_SPI_BUS_ADDRESS=" + a11yAddress, kRegistry}, true));
    // Every accessibility-tree query in this file goes through this named connection.
    a11y = QDBusConnection::connectToBus(QString::fromStdString(a11yAddress), a11yName);
    const bool up = waitUntil(
        [&] {
            return a11y.isConnected() &&
                   a11y.interface()->isServiceRegistered(QStringLiteral("org.a11y.atspi.Registry")).value();
        },
        30s, lookAgain);
    // Yields true, or false after the reason is recorded.
    return up || fail("at-spi2-registryd did not come up on the accessibility bus");
}

bool GnomeSession::startShell(const Options& options) {
    const std::vector<std::string> env = baseEnvironment();
    // A screenshot must not catch a window half-way through its opening animation.
    if (ChildProcess::run(
            underEnvironment(
                env, {"gsettings", "set", "org.gnome.desktop.interface", "enable-animations", "false"}, true),
            {}, 30s) != 0)
        return fail("gsettings could not turn the animations off (dconf on the session bus)");
    // The writer must exist before the shell starts, because the follower thread takes a reference
    // to it right after launch.
    if (options.journal && !startJournal())
        return false;

    const std::string log = root + "/gnome-shell.log";
    // The shell's output goes to gnome-shell.log, which is polled for the start line and the
    // display names and is also followed into the journal.
    const std::vector<std::string> argv = loggedTo(
        log, underEnvironment(env,
                              {"gnome-shell", "--headless", "--wayland", "--unsafe-mode", "--virtual-monitor",
                               std::to_string(options.width) + "x" + std::to_string(options.height)},
                              true));
    // startup is measured from this moment.
    shellBegan = std::chrono::steady_clock::now();
    shell = std::make_unique<ChildProcess>(argv, std::string(), ChildProcess::Output::Discard, SIGKILL);
    // sh and env exec: the process started becomes gnome-shell itself.
    shellProcess = shell->processId();
    // stopFollowing is set only by the destructor, so the follower runs for the session's whole
    // life.
    if (options.journal)
        follower =
            std::thread(followLog, log, shellProcess, std::ref(*journalWriter), std::cref(stopFollowing));

    // Example: "Using Wayland display name 'wayland-0'" sets wayland to <runtime>/wayland-0, and
    // "Using public X11 display :1" sets x to ":1". Both persist between calls, so they may come
    // from different reads of the log.
    const auto displaysNamed = [&](const std::string& text) {
        std::smatch found;
        if (std::regex_search(text, found, std::regex("Using Wayland display name '([^']+)'")))
            wayland = runtime + "/" + found[1].str();
        if (std::regex_search(text, found, std::regex("Using public X11 display (:[0-9]+)")))
            x = found[1].str();
        return !wayland.empty() && !x.empty();
    };
    // The authority file is found by its name prefix in the runtime folder; if several match, the
    // last one the iteration meets wins.
    const auto authorityFound = [&] {
        std::error_code unreadable;
        for (const auto& entry : fs::directory_iterator(runtime, unreadable))
            if (entry.path().filename().string().rfind(".mutter-Xwaylandauth", 0) == 0)
                xauthority = entry.path().string();
        return !xauthority.empty();
    };
    StuckForkReaper reaper(shellProcess);
    std::string text;
    // Once the start line is logged, the display names are read once from the finished log, and a
    // missing one fails at once with the log's tail.
    if (options.waitForStartup) {
        if (!awaitStartLine())
            return false;
        text = shellLog();
        if (!displaysNamed(text))
            return fail("gnome-shell named no Wayland socket or no X11 display; its last lines:\n" +
                        lastLines(text, 15));
        if (!authorityFound())
            return fail("gnome-shell left no Xwayland authority in the runtime folder");
    } else {
        // Without the start line, the session counts as ready when the display names are logged,
        // the Wayland socket exists and the authority file is present. The shell's exit also ends
        // the wait early.
        const auto ready = [&] {
            std::error_code ignored;
            return displaysNamed(text) && fs::exists(wayland, ignored) && authorityFound();
        };
        waitUntil(
            [&] {
                reaper.look();
                text = shellLog();
                return ready() || shell->exited();
            },
            kShellPatience, lookAgain);
        // ready() is checked again because the wait may have ended on the shell's exit or the time
        // limit.
        if (!ready())
            return fail("gnome-shell --headless gave no Wayland socket, X11 display and Xwayland authority; "
                        "its last lines:\n" +
                        lastLines(text, 15));
    }
    // Xwayland takes clients only just before the shell's start-up ends: a session taken early does not
    // wait for it (waitForStartup() does), so that a client of the bus alone comes up while the shell starts.
    if (options.waitForStartup && !awaitX())
        return false;

    // What the session bus starts from now on sees the session's displays.
    std::vector<std::string> update = clientEnvironment();
    update.insert(update.end(), {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + homeDir});
    // Put at the front so that the variables become its arguments; the whole runs under env with
    // the session bus address alone.
    update.insert(update.begin(), "dbus-update-activation-environment");
    if (ChildProcess::run(underEnvironment({"DBUS_SESSION_BUS_ADDRESS=" + sessionAddress}, update, true)) !=
        0)
        return fail("dbus-update-activation-environment failed");
    // A journal writer that ended during start-up becomes a failure here, with the tail of its
    // log.
    if (!journalWriting())
        return false;
    if (!options.waitForStartup)
        return true;

    // A GNOME session opens on the overview; the desktop is what a worker's screen shows.
    const QString shellName = QStringLiteral("org.gnome.Shell");
    const QString shellPath = QStringLiteral("/org/gnome/Shell");
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    // Set is sent again on each round until a Get reads false, so an early Set that had no effect
    // is repeated.
    const bool closed = waitUntil(
        [&] {
            call(bus, shellName, shellPath, properties, QStringLiteral("Set"),
                 {shellName, QStringLiteral("OverviewActive"), QVariant::fromValue(QDBusVariant(false))});
            const QDBusMessage reply = call(bus, shellName, shellPath, properties, QStringLiteral("Get"),
                                            {shellName, QStringLiteral("OverviewActive")});
            return replied(reply) && !reply.arguments().isEmpty() &&
                   !reply.arguments().at(0).value<QDBusVariant>().variant().toBool();
        },
        30s, lookAgain);
    return closed || fail("gnome-shell's overview does not close (org.gnome.Shell OverviewActive)");
}

// meanwhile runs on each poll before the log is read. A shell that exits ends the wait early but
// still fails, because success needs the start line itself. startup records the time from launch
// to that line.
bool GnomeSession::awaitStartLine(const std::function<void()>& meanwhile) {
    std::string text;
    StuckForkReaper reaper(shellProcess);
    const bool started = waitUntil(
        [&] {
            reaper.look();
            if (meanwhile)
                meanwhile();
            text = shellLog();
            return text.find(kStartLine) != std::string::npos || shell->exited();
        },
        kShellPatience, lookAgain);
    if (!started || text.find(kStartLine) == std::string::npos)
        return fail("gnome-shell --headless did not start; its last lines:\n" + lastLines(text, 15));
    startup =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - shellBegan);
    shellStarted = true;
    return true;
}

// Returns true at once if the start line was already seen. Otherwise it does what start() skipped:
// waits for the start line, checks that Xwayland takes clients, and checks the journal writer.
bool GnomeSession::waitForStartup(const std::function<void()>& meanwhile) {
    if (!ok() || !shell)
        return false;
    return shellStarted || (awaitStartLine(meanwhile) && awaitX() && journalWriting());
}

bool GnomeSession::awaitX() {
    // Xwayland may be started only when a client comes: connecting starts it.
    const std::vector<std::string> xdpyinfo{"env", "XAUTHORITY=" + xauthority, "xdpyinfo", "-display", x};
    // Each try runs xdpyinfo for at most 20 s, and tries repeat until 30 s have passed. An exit
    // code of 0 means the server answered.
    const bool xUp = waitUntil([&] { return ChildProcess::run(xdpyinfo, {}, 20s) == 0; }, 30s, lookAgain);
    return xUp || fail("Xwayland on " + x + " takes no clients");
}

bool GnomeSession::startJournal() {
    journalDir = root + "/journal";
    std::error_code error;
    // create_directories also returns false when the folder already exists, and that counts as
    // failure too.
    if (!fs::create_directories(journalDir, error))
        return fail("cannot make the journal folder " + journalDir);
    journalWriter =
        std::make_unique<JournalWriter>(journalDir + "/gnome-shell.journal", root + "/journal-remote.log");
    return journalWriter->started() || fail("systemd-journal-remote did not start");
}

bool GnomeSession::journalWriting() {
    // No journal writer, or one still running, counts as writing.
    if (!journalWriter || !journalWriter->ended())
        return true;
    return fail("systemd-journal-remote ended; its last lines:\n" +
                lastLines(readBytes(root + "/journal-remote.log"), 15));
}

void GnomeSession::exportEnvironment() const {
    // Sets the client variables in this process's own environment, for code that reads them there.
    exportAssignments(clientEnvironment());
}

std::unique_ptr<ChildProcess> GnomeSession::spawn(const std::vector<std::string>& argv) const {
    // Not clean: the child keeps this process's environment, with the session's client variables
    // on top.
    return std::make_unique<ChildProcess>(underEnvironment(clientEnvironment(), argv));
}

std::optional<std::string> GnomeSession::eval(const std::string& script) {
    const QDBusMessage reply =
        call(bus, QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
             QStringLiteral("org.gnome.Shell"), QStringLiteral("Eval"), {QString::fromStdString(script)});
    // Eval answers with a success flag and a result string. A failed call, a short reply or a
    // false flag gives nothing.
    if (!replied(reply) || reply.arguments().size() < 2 || !reply.arguments().at(0).toBool())
        return std::nullopt;
    return reply.arguments().at(1).toString().toStdString();
}

std::vector<int> GnomeSession::windowFrame(const std::string& appId) {
    if (!ok() || !plainName(appId))
        return {};
    // The script returns the frame of the first visible window actor whose WM class equals appId,
    // or [] when there is none.
    const auto frame = eval("(() => { const a = global.get_window_actors().find(a => a.visible && "
                            "a.meta_window.get_wm_class() === '" +
                            appId +
                            "'); if (!a) return []; const r = a.meta_window.get_frame_rect(); "
                            "return [r.x, r.y, r.width, r.height]; })()");
    std::vector<int> numbers;
    if (!frame)
        return numbers;
    std::string text = *frame;
    // Brackets and commas become spaces so the stream reads plain numbers. Example:
    // "[10,20,300,200]" gives {10, 20, 300, 200}; anything but exactly four numbers gives an empty
    // vector.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '[' || c == ']' || c == ','; }, ' ');
    std::stringstream in(text);
    for (int n; in >> n;)
        numbers.push_back(n);
    return numbers.size() == 4 ? numbers : std::vector<int>{};
}

std::unique_ptr<ChildProcess> GnomeSession::showWindow(const std::string& appId, const std::string& rgb,
                                                       int x, int y, int width, int height) {
    if (!ok())
        return nullptr;
    // Bad arguments fail before anything starts. The comma expression records the reason and
    // returns nullptr.
    if (!plainName(appId) || rgb.size() != 6 ||
        !std::all_of(rgb.begin(), rgb.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return fail("showWindow: an app id of plain characters and a colour of six hex digits"), nullptr;
    if (!DesktopTools::onPath("foot"))
        return fail("foot is not installed (scripts/setup --test installs it)"), nullptr;
    // Sets background and cursor to the same colour with no client-side decorations. sleep keeps
    // foot open for 600 s and prints nothing.
    auto window = spawn({"foot", "--app-id=" + appId,
                         "--window-size-pixels=" + std::to_string(width) + "x" + std::to_string(height), "-o",
                         "csd.preferred=none", "-o", "colors.background=" + rgb, "-o",
                         "cursor.color=" + rgb + " " + rgb, "sleep", "600"});
    // The wait ends when the window maps or foot exits, and the second windowFrame call tells the
    // two apart.
    if (!waitUntil([&] { return !windowFrame(appId).empty() || window->exited(); }, 30s, lookAgain) ||
        windowFrame(appId).empty())
        return fail("foot's window " + appId + " did not map under gnome-shell"), nullptr;
    const std::vector<int> wanted{x, y, width, height};
    const std::string move =
        "global.get_window_actors().map(a => a.meta_window).filter(w => w.get_wm_class() === '" + appId +
        "').forEach(w => w.move_frame(true, " + std::to_string(x) + ", " + std::to_string(y) + "))";
    // The move is sent again on each round until the frame reads back exactly as wanted. Width and
    // height are compared too, so a frame of a different size keeps the wait going.
    const bool placed = waitUntil(
        [&] {
            eval(move);
            return windowFrame(appId) == wanted;
        },
        10s, lookAgain);
    if (!placed)
        return fail("foot's window " + appId + " does not stay at " + std::to_string(x) + "," +
                    std::to_string(y) + " " + std::to_string(width) + "x" + std::to_string(height)),
               nullptr;
    return window;
}

std::optional<std::string> GnomeSession::screenshotPermission() {
    // Lookup in the screenshot table, for the screenshot id, answers a map from app id to a list
    // of permissions. Only the entry with an empty app id is read, and its first permission is the
    // answer. The result is empty when the call fails, that entry is absent or its list is empty.
    const QDBusMessage reply =
        call(bus, kPermissionStore, kPermissionPath, kPermissionStore, QStringLiteral("Lookup"),
             {QStringLiteral("screenshot"), QStringLiteral("screenshot")});
    if (!replied(reply) || reply.arguments().isEmpty())
        return std::nullopt;
    const QDBusArgument table = reply.arguments().at(0).value<QDBusArgument>();
    std::optional<std::string> answer;
    table.beginMap();
    while (!table.atEnd()) {
        QString app;
        QStringList permissions;
        table.beginMapEntry();
        table >> app >> permissions;
        table.endMapEntry();
        if (app.isEmpty() && !permissions.isEmpty())
            answer = permissions.first().toStdString();
    }
    table.endMap();
    return answer;
}

bool GnomeSession::setScreenshotPermission(const std::string& answer) {
    // Stores answer under the empty app id, the same entry screenshotPermission reads; the true
    // argument lets the store create the table if needed.
    return replied(call(bus, kPermissionStore, kPermissionPath, kPermissionStore,
                        QStringLiteral("SetPermission"),
                        {QStringLiteral("screenshot"), true, QStringLiteral("screenshot"), QString(),
                         QStringList{QString::fromStdString(answer)}}));
}

bool GnomeSession::forgetScreenshotPermission() {
    const QDBusMessage reply =
        call(bus, kPermissionStore, kPermissionPath, kPermissionStore, QStringLiteral("DeletePermission"),
             {QStringLiteral("screenshot"), QStringLiteral("screenshot"), QString()});
    // Nothing stored is as good as forgotten.
    return replied(reply) || !screenshotPermission();
}

// Only the accessible application named gnome-shell is searched. The labels of the matching dialog
// come back, the question's text among them.
std::optional<std::vector<std::string>> GnomeSession::screenshotQuestion() {
    if (!a11y.isConnected())
        return std::nullopt;
    const Accessible desktop{QStringLiteral("org.a11y.atspi.Registry"),
                             QStringLiteral("/org/a11y/atspi/accessible/root")};
    for (const Accessible& app : childrenOf(a11y, desktop)) {
        if (nameOf(a11y, app) != QStringLiteral("gnome-shell"))
            continue;
        if (const auto contents = findQuestion(a11y, app, 0)) {
            std::vector<std::string> labels;
            for (const QString& label : contents->labels)
                labels.push_back(label.toStdString());
            return labels;
        }
    }
    return std::nullopt;
}

bool GnomeSession::screenshotQuestionShown() {
    return screenshotQuestion().has_value();
}

// visit always returns false, so the walk covers every showing node of the process's tree, and
// labels keep tree order.
std::vector<std::string> GnomeSession::labelsOf(pid_t pid) {
    std::vector<std::string> labels;
    const auto app = applicationOf(a11y, pid);
    if (!app)
        return labels;
    bool stop = false;
    walkShowing(
        a11y, *app, 0,
        [&](uint role, const QString& name, const Accessible&) {
            if (role == kRoleLabel)
                labels.push_back(name.toStdString());
            return false;
        },
        stop);
    return labels;
}

// The first showing push button with exactly this name is pressed through its action 0. The walk
// stops there whether or not DoAction reports success.
bool GnomeSession::pressButton(pid_t pid, const std::string& name) {
    const auto app = applicationOf(a11y, pid);
    if (!app)
        return false;
    bool pressed = false;
    bool stop = false;
    walkShowing(
        a11y, *app, 0,
        [&](uint role, const QString& read, const Accessible& node) {
            if (role != kRolePushButton || read != QString::fromStdString(name))
                return false;
            const QDBusMessage reply =
                call(a11y, node.service, node.path, QStringLiteral("org.a11y.atspi.Action"),
                     QStringLiteral("DoAction"), {0});
            pressed = replied(reply) && !reply.arguments().isEmpty() && reply.arguments().at(0).toBool();
            return true;
        },
        stop);
    return pressed;
}

bool GnomeSession::waitForScreenshotQuestion(std::chrono::milliseconds timeout) {
    return ok() && waitUntil([&] { return screenshotQuestionShown(); }, timeout, lookAgain);
}

bool GnomeSession::pressKeys(const std::vector<std::uint32_t>& keysyms) {
    if (!ok())
        return false;
    // The remote-desktop session lives as long as the connection that made it.
    const QString name = connectionName + QStringLiteral("-keys%1").arg(++answers);
    bool sent = false;
    {
        QDBusConnection keys = QDBusConnection::connectToBus(QString::fromStdString(sessionAddress), name);
        const QDBusMessage created =
            call(keys, kRemoteDesktop, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), kRemoteDesktop,
                 QStringLiteral("CreateSession"));
        if (replied(created) && !created.arguments().isEmpty()) {
            const QString session = created.arguments().at(0).value<QDBusObjectPath>().path();
            const QString interface = kRemoteDesktop + QStringLiteral(".Session");
            // Keys are sent only if Start succeeded. Each keysym then goes as a press and a
            // release, and sent stays true only if every call replied.
            sent = replied(call(keys, kRemoteDesktop, session, interface, QStringLiteral("Start")));
            for (const std::uint32_t keysym : keysyms)
                for (const bool pressed : {true, false})
                    sent = sent && replied(call(keys, kRemoteDesktop, session, interface,
                                                QStringLiteral("NotifyKeyboardKeysym"),
                                                {static_cast<uint>(keysym), pressed}));
            // Stop is sent whether or not the keys went through.
            call(keys, kRemoteDesktop, session, interface, QStringLiteral("Stop"));
        }
    }
    // keys is out of scope by now, so removing the name ends the connection and, with it, the
    // session.
    QDBusConnection::disconnectFromBus(name);
    return sent || fail("org.gnome.Mutter.RemoteDesktop took no key presses");
}

bool GnomeSession::answer(const std::vector<std::uint32_t>& keysyms) {
    // Succeeds only if the keys go through and the question is gone within 10 s.
    return pressKeys(keysyms) && waitUntil([&] { return !screenshotQuestionShown(); }, 10s, lookAgain);
}

bool GnomeSession::answerAllow() {
    // Tab moves the focus off Deny, where findQuestion requires it to start, and then Return
    // presses the focused button.
    return answer({kKeyTab, kKeyReturn});
}

bool GnomeSession::answerDeny() {
    return answer({kKeyReturn});
}
