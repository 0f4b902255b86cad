/*
 * Starts a private dbus-daemon from a configuration written into a temporary folder, then reads
 * back its listening address through a pipe. Any failure along the way leaves the address empty.
 */
#include "tests/desktop/DBusSession.h"

#include <QFile>

#include <poll.h>
#include <unistd.h>

DBusSession::DBusSession() {
    const QString config = folder.filePath("bus.conf");
    QFile file(config);
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly))
        return;
    // No <servicedir>: a name nobody owns is unknown at once, never activated.
    file.write(QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                              "<auth>EXTERNAL</auth><policy context=\"default\">"
                              "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                              "<allow own=\"*\"/></policy></busconfig>")
                   .arg(folder.path())
                   .toUtf8());
    file.close();
    int fds[2];
    if (pipe(fds) != 0)
        return;
    daemon = std::make_unique<ChildProcess>(std::vector<std::string>{
        "dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config.toStdString(),
        "--print-address=" + std::to_string(fds[1])});
    // The parent's write end is closed so that if the daemon exits, the read end reports end of
    // file and the loop stops.
    close(fds[1]);
    // The daemon writes its address once it accepts connections.
    pollfd ready{fds[0], POLLIN, 0};
    // Reads one byte at a time, waiting up to 10 s for each, until the newline that ends the
    // address.
    while (daemon->started() && poll(&ready, 1, 10000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        busAddress += c;
    }
    close(fds[0]);
}

DBusSession::~DBusSession() = default;
