// notification-recorder: a freedesktop notification service for tests.
//
//   notification-recorder OUTPUT.jsonl
//
// Owns org.freedesktop.Notifications on the session bus that
// DBUS_SESSION_BUS_ADDRESS names and serves Notify, GetCapabilities,
// GetServerInformation and CloseNotification at
// /org/freedesktop/Notifications. Each Notify appends one JSON object and a
// newline to OUTPUT.jsonl, flushed at once:
//   {"id":1,"app_name":"...","replaces_id":0,"app_icon":"","summary":"...",
//    "body":"...","actions":[],"hints":{"sound-name":"..."},"expire_timeout":-1}
// (a structured hint is recorded as {"signature":"..."}).
// OUTPUT.jsonl is created (or opened for appending) only once the name is
// owned: a test waits for the file to exist. Runs until it is killed
// (SIGTERM); every line is on disk by then. Exit status: 1 on bad usage or
// an unwritable file, 2 when there is no bus or the name is already owned.
#include "tests/desktop/NotificationRecorder.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: notification-recorder OUTPUT.jsonl\n");
        return 1;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "notification-recorder: no session bus: %s\n",
                     qPrintable(bus.lastError().message()));
        return 2;
    }
    NotificationRecorder recorder(args[1]);
    if (!bus.registerObject("/org/freedesktop/Notifications", &recorder,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
        !bus.registerService("org.freedesktop.Notifications")) {
        std::fprintf(stderr, "notification-recorder: cannot own org.freedesktop.Notifications: %s\n",
                     qPrintable(bus.lastError().message()));
        return 2;
    }
    if (!recorder.openOutput()) {
        std::fprintf(stderr, "notification-recorder: cannot write %s\n", qPrintable(args[1]));
        return 1;
    }
    return app.exec();
}
