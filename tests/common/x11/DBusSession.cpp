/*
 * Runs a private dbus-daemon and reads its address from a pipe the daemon writes to once it
 * accepts connections; every early return leaves that address empty. A bare bus gets a generated
 * config file, which setPolicyRules rewrites with extra rules before it has the daemon reload it
 * through dbus-send.
 */
#include "tests/common/x11/DBusSession.h"

#include <QFile>

#include <unistd.h>

namespace {

// The listen address is a unix:dir in the temporary folder, so the daemon picks its socket name
// there and reports it through --print-address.
bool writeBareConfig(const QTemporaryDir& folder, const QString& path, const std::string& rules = {}) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // No <servicedir>: a name nobody owns is unknown at once, never activated.
    // Within one policy a later rule wins over an earlier one.
    file.write(QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                              "<auth>EXTERNAL</auth><policy context=\"default\">"
                              "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                              "<allow own=\"*\"/>%2</policy></busconfig>")
                   .arg(folder.path(), QString::fromStdString(rules))
                   .toUtf8());
    return file.flush();
}

} // namespace

DBusSession::DBusSession(Config config) {
    if (!folder.isValid())
        return;
    std::vector<std::string> argv{"dbus-daemon", "--nofork", "--nopidfile"};
    if (config == Config::Bare) {
        configPath = folder.filePath("bus.conf");
        if (!writeBareConfig(folder, configPath))
            return;
        argv.push_back("--config-file=" + configPath.toStdString());
    } else {
        // The system's session configuration, with the socket at a fixed path in the folder.
        argv.insert(argv.end(), {"--session", "--address=unix:path=" + folder.filePath("bus").toStdString()});
    }
    int fds[2];
    if (pipe(fds) != 0)
        return;
    argv.push_back("--print-address=" + std::to_string(fds[1]));
    daemon = std::make_unique<ChildProcess>(argv);
    // The parent's write end is closed after the spawn, so the read reaches end of file if the
    // daemon exits without writing.
    close(fds[1]);
    busAddress = readReadyLine(*daemon, fds[0]);
}

DBusSession::~DBusSession() = default;

bool DBusSession::setPolicyRules(const std::string& rules) {
    if (busAddress.empty() || configPath.isEmpty() || !writeBareConfig(folder, configPath, rules))
        return false;
    // Answered once the daemon has read the file again.
    return ChildProcess::run({"dbus-send", "--bus=" + busAddress, "--print-reply",
                              "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.ReloadConfig"}) == 0;
}
